#include "platform/gui/PrintPreview.h"

#include <QPageLayout>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <utility>

namespace {

// A function-local static, so the hook exists on first use even during another file's static
// initialisation.
TPrintPreviewHook& Hook() {
  static TPrintPreviewHook hook;
  return hook;
}

}  // namespace

TPrintPreviewHook SetPrintPreviewHook(TPrintPreviewHook hook) { return std::exchange(Hook(), std::move(hook)); }

void ShowPrintPreview(QWidget* owner, const QString& title, const TPrintPages& pages) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Landscape);
  QPrintPreviewDialog dialog(&printer, owner);
  dialog.setWindowTitle(title);
  // Capturing pages by reference holds because exec() blocks here until the dialog closes, so the
  // caller's callback outlives every paint request.
  QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&pages](QPrinter* p) {
    if (p && pages) pages(*p);
  });
  if (Hook()) Hook()(dialog);
  dialog.exec();
}
