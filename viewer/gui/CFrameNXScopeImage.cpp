// The scope frame's chart as a picture: a JPEG file, the clipboard, a PDF
// through the printer, and the chart's background and axis colours.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QPainter>
#include <QPrinter>

#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXCommonDialog.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/ActionList.h"
#include "platform/JpegFile.h"
#include "platform/MessageDialogs.h"
#include "platform/gui/PrintPreview.h"
#include "viewer/gui/CFrameNXScope.h"

namespace {

// A TColor keeps red in its lowest byte, then green, then blue: 0x0080FF gives red 255, green 128,
// blue 0. Bits above the low 24 are ignored.
QColor ImageColour(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
// The inverse packing, so red 255, green 128, blue 0 becomes 255 + 128 * 256 = 33023. The alpha of
// the QColor is dropped.
TColor FromImageColour(const QColor& c) { return TColor(c.red() | c.green() << 8 | c.blue() << 16); }

}  // namespace

void TnxFrameScope::BuildImageActions() {
  auto add = [this](const char* name, const QString& caption, std::function<void()> run) {
    QAction* a = AddAction(name, caption);
    connect(a, &QAction::triggered, this, std::move(run));
    return a;
  };
  // The chooser is looked up when the action runs, so it may be assigned after this point or
  // replaced later. With no chooser, or an empty name from it, nothing is written.
  add("actSaveImage", "Export to image file", [this] {
    const std::string file = ChooseImageFile ? ChooseImageFile() : std::string();
    if (!file.empty()) SaveChartImage(file);
  });
  add("actCopyToClipboard", "Copy to clipboard", [this] { CopyChartToClipboard(); });
  add("actPrint", "Print", [this] { PrintPreview(); });
  add("actScopeBackground", "Oscilloscope color", [this] {
    QColorDialog dialog(ImageColour(Chart().Color), this);
    if (!ExecuteCenteredDlg(dialog, this)) return;
    // The chart draws its plot and panel in the colour it keeps.
    Chart().BackgroundColor = Chart().Color = FromImageColour(dialog.currentColor());
    chartWidget_->update();
  });
  add("actAxisColor", "Axis color", [this] {
    QColorDialog dialog(ImageColour(Chart().DefaultColor()), this);
    if (!ExecuteCenteredDlg(dialog, this)) return;
    Chart().SetDefaultColor(FromImageColour(dialog.currentColor()));
    chartWidget_->update();
  });
  ChooseImageFile = [this]() -> std::string {
    return ChooseFile({.Title = "Save scope to image file",
                       .Filter = "JPEG image (*.jpg;*.jpeg;*.jpe;*.jfif)|*.jpg;*.jpeg;*.jpe;*.jfif",
                       .DefaultExt = "jpg"},
                      this);
  };
}

QImage TnxFrameScope::ChartImage() {
  // The picture shows the curves, not the measuring cursors.
  const bool cursors = Chart().CursorsVisible();
  // The positions are read before the cursors are hidden, because they are handed back to
  // ShowCursorsAt once the picture is taken.
  const double c1 = Chart().Cursor1(), c2 = Chart().Cursor2();
  if (cursors) Chart().HideCursors();
  QImage image(chartWidget_->size(), QImage::Format_RGB32);
  // A new QImage holds uninitialised pixels, so it is filled before the grab is painted over it.
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.drawImage(0, 0, chartWidget_->Grab());
  }
  if (cursors) Chart().ShowCursorsAt(c1, c2);
  chartWidget_->update();
  return image;
}

bool TnxFrameScope::SaveChartImage(const std::string& file) {
  // The image stays in a local because the writer reads its pixels through a raw pointer.
  const QImage image = ChartImage().convertToFormat(QImage::Format_RGB32);
  std::string error;
  // The row stride is passed in pixels, not bytes: at 4 bytes per pixel, a row of 3200 bytes gives
  // 800.
  if (!WriteJpegFile(file, reinterpret_cast<const uint32_t*>(image.constBits()), image.width(), image.height(),
                     int(image.bytesPerLine() / 4), 80, error)) {
    MessageDlg(error, mtError, TMsgDlgButtons{mbOK});
    return false;
  }
  return true;
}

void TnxFrameScope::CopyChartToClipboard() { QApplication::clipboard()->setImage(ChartImage()); }

void TnxFrameScope::PrintPreview() {
  if (core_->CountActiveSeries() == 0) return;
  // The page shows the legend, no axis bands and black axes; the chart gets
  // its own look back whatever the preview did.
  struct PrintLook {
    // The chart reference must stay the first member: the two below read the current look through
    // it, before the constructor body changes it.
    TMorlenRedChart& chart;
    bool bands = chart.AxisBandsOn();
    TColor colour = chart.DefaultColor();
    explicit PrintLook(TMorlenRedChart& c) : chart(c) {
      chart.SetAxisBandsOn(false);
      chart.SetPrintMode(true);
      chart.SetDefaultColor(clBlack);
    }
    ~PrintLook() {
      chart.SetAxisBandsOn(bands);
      chart.SetDefaultColor(colour);
      chart.SetPrintMode(false);
    }
  } look(Chart());
  ShowPrintPreview(this, "Print Preview", [this](QPrinter& printer) { PrintChart(printer); });
  // This only schedules a repaint, which comes after the look's destructor has put the screen
  // settings back.
  chartWidget_->update();
}

void TnxFrameScope::PrintChart(QPrinter& printer) {
  const QImage image = ChartImage();
  QPainter painter(&printer);
  const QRect page = painter.viewport();
  QSize size = image.size();
  // The picture grows or shrinks until one side meets the page: 800 x 400 on a 4000 x 6000 page
  // becomes 4000 x 2000, placed at the top left.
  size.scale(page.size(), Qt::KeepAspectRatio);
  painter.setViewport(page.x(), page.y(), size.width(), size.height());
  // With the window set to the image's rectangle, drawing is in image pixels and the painter does
  // the scaling, here 5 device units per pixel.
  painter.setWindow(image.rect());
  painter.drawImage(0, 0, image);
}
