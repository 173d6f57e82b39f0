/*
 * Declares a dialog that is also an INoteEditor, so a caller can drive it through that interface
 * without knowing about Qt. Setters come first, then Execute blocks until the user finishes, and
 * ResultText is read afterwards.
 */
#pragma once
// TMorlenRedNoteForm: the note editor of the scope chart.
#include <QDialog>
#include <string>

#include "viewer/MorlenRedChartForms.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TMorlenRedNoteForm : public QDialog, public INoteEditor {
  Q_OBJECT
 public:
  explicit TMorlenRedNoteForm(QWidget* parent = nullptr);

  // INoteEditor
  void SetCaption(const std::string& caption) override;
  void SetPointTime(const std::string& text) override;
  void SetPointValue(const std::string& text) override;
  void SetNoteText(const std::string& text) override;
  void SetScopeMode(bool on) override;
  bool Execute() override;
  // Meaningful only after Execute returned true; empty then means the note was emptied.
  std::string ResultText() const override { return resultText_; }
  void Close() override { reject(); }

  bool ScopeMode() const { return scopeMode_; }
  // Runs what showing the form runs, without showing it (tests).
  void FormShow();

  QGroupBox* pnlClient;
  QLineEdit* edtPointTime;
  QLineEdit* edtPointValue;
  QLabel* lblNote;
  QPlainTextEdit* memNote;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QAction* actClose;
  QAction* actSelectAll;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void memNoteChange();
  void btnOKClick();
  QWidget* pointFields_;
  bool scopeMode_ = false;
  // Whether the memo held non-blank text when FormShow last ran.
  bool hadText_ = false;
  // Written only by btnOKClick, so rejecting keeps the earlier value.
  std::string resultText_;
};
