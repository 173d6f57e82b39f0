/*
 * Declares the frameless event pop-up behind the IEventsPreview interface, through which a caller
 * fills, places and hides it.
 */
#pragma once
// TfrmEventsPreview: the formatted event blocks of an event line.
#include <QWidget>

#include "viewer/MorlenRedChartForms.h"

class QTextEdit;

class TfrmEventsPreview : public QWidget, public IEventsPreview {
  Q_OBJECT
 public:
  explicit TfrmEventsPreview(QWidget* anchor);
  void AddEvent(const std::string& title, const std::string& action, const std::string& sampleMethod,
                const std::string& options, const std::string& preLog, const std::string& postLog) override;
  std::string Text() const override;
  void ShowAt(int x, int y) override;
  void Hide() override { hide(); }
  bool Showing() const override { return isVisible(); }
  QTextEdit* memEvents;
  int TextHeight() const { return textHeight_; }
  int TextWidth() const { return textWidth_; }

 protected:
  void FormActivate();
  void changeEvent(QEvent* event) override;

 private:
  // Not the Qt parent, so deleting the anchor does not delete this form.
  QWidget* anchor_;
  // Pixel totals that AddEvent grows; FormActivate adds its margin to the height itself.
  int textHeight_ = 0;
  int textWidth_ = 0;
  // Set by the first show; from then on the totals no longer change the form's size.
  bool activated_ = false;
};
