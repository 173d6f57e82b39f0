#pragma once
// The print preview service: the system's preview of pages that the caller
// draws, in a window with the caller's title, from which the user prints.
// Tests install a hook that sees the window before it runs (to read it and
// close it).
#include <QString>
#include <functional>

class QPrinter;
class QPrintPreviewDialog;
class QWidget;

// Draws the pages on the printer; called whenever the preview asks.
using TPrintPages = std::function<void(QPrinter& printer)>;
using TPrintPreviewHook = std::function<void(QPrintPreviewDialog& dialog)>;

// Shows the preview modally over `owner` (landscape pages).
void ShowPrintPreview(QWidget* owner, const QString& title, const TPrintPages& pages);
// Installs a hook run with every preview just before it shows; returns the
// previous one.
TPrintPreviewHook SetPrintPreviewHook(TPrintPreviewHook hook);
