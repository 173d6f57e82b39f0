#pragma once
// The module tool's look: one flat, white look for every form of the tool,
// and, through the viewer state form's theming hook, for the viewer's forms
// shown inside it.
#include <QColor>

class QWidget;

// The palette of the tool's stylers.
namespace qdeklook {
inline const QColor kDock(255, 255, 255);          // tool-bar dock and forms
inline const QColor kSelected(232, 78, 14);        // selected colour, button borders
inline const QColor kHot(255, 187, 142);           // checked, hot and hover
inline const QColor kPanelCaption(239, 239, 239);  // panel captions, grid headers
inline const QColor kGlowBorder(128, 128, 128);
}  // namespace qdeklook

// Applies the look to a form and everything it owns.
void ApplyLook(QWidget* component);
