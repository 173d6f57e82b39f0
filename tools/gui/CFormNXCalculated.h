#pragma once
// The calculated-signal editor: a formula with syntax colouring and
// parameter hints, a predefined method with its parameters, or masked bits
// of one source item; over TnxCalculatedEditor, which holds the rules.
#include <QDialog>
#include <QSyntaxHighlighter>
#include <functional>

#include "formats/TcsData.h"
#include "tools/CUnitNXCalculatedEditor.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class TMDFReader;
class TYVDReader;

// Colours the formula language: functions, item references, numbers,
// operators, constants and comments.
class TFormulaHighlighter : public QSyntaxHighlighter {
 public:
  explicit TFormulaHighlighter(QTextDocument* document);

 protected:
  void highlightBlock(const QString& text) override;
};

class TfrmCalculated : public QDialog {
 public:
  explicit TfrmCalculated(TCCSReader* reader, QWidget* owner = nullptr);

  TnxCalculatedEditor& Editor() { return editor_; }
  // Picks an item reference (the item manager in single mode); empty when cancelled.
  std::function<std::string()> BrowseForItem;
  void SetEditedSignal(TcsData* signal);
  // The item picker closed a file while the editor was open.
  bool FilesClosed = false;
  // The readers whose files the item picker lists and the bitwise page takes
  // its source's width from; PreselectFile names the file the picker opens on.
  void SetReaders(TMDFReader* mdf, TYVDReader* yvd);
  std::string PreselectFile;
  std::unique_ptr<TcsData> CreateSignal(TcsRoot* root) { return editor_.CreateSignal(root); }
  void UpdateSignal() { editor_.UpdateSignal(); }

  QTabWidget* pcCalculatedType = nullptr;
  QLineEdit* edtName = nullptr;
  QLineEdit* edtUnits = nullptr;
  QPlainTextEdit* memDescription = nullptr;
  QComboBox* cbType = nullptr;
  QComboBox* cbRate = nullptr;
  QLineEdit* edtRateValue = nullptr;
  QComboBox* cbRateSignal = nullptr;
  QCheckBox* cbUseConversion = nullptr;
  QPushButton* btnDefineConversion = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPlainTextEdit* edtFormula = nullptr;
  QPushButton* btnCheckSyntax = nullptr;
  QComboBox* cbMethod = nullptr;
  QLineEdit* edtInputs[5] = {};
  QPushButton* btnConstPi = nullptr;
  QPushButton* btnConstE = nullptr;
  QPushButton* btnConstG = nullptr;
  QPushButton* btnBrowseSignalsCustom = nullptr;
  QLineEdit* edtSignal = nullptr;
  QPushButton* btnBrowseSignalsBit = nullptr;
  QComboBox* cbBitMode = nullptr;
  QLineEdit* edtMask = nullptr;
  QCheckBox* cbBits[32] = {};
  // The token button of a caption ("sin", "))", "...", ...).
  QPushButton* TokenButton(const QString& caption) const;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* BuildFormulaPage();
  QWidget* BuildPredefinedPage();
  QWidget* BuildBitwisePage();
  void ShowState();
  void ShowRate();
  void ShowParameters();
  void ShowBits();
  // The mask edit's input mask for that many hexadecimal places (at most 8).
  void SetMaskPlaces(int places);
  std::string MaskText() const;
  void ReadCommon();
  void Insert(const QString& caption, bool function);
  void FormulaChanged();
  void CheckSyntaxClick();
  void ActivateParameter(int index);
  void ActivateFirstParameter();
  void ConstantClick(const QString& caption);
  void DefineConversionClick();
  void btnOKClick();

  TCCSReader* reader_;
  TnxCalculatedEditor editor_;
  QLabel* lblInputs_[5] = {};
  std::vector<QPushButton*> tokens_;
  int activeParameter_ = -1;
  bool updating_ = false;
};
