#pragma once
// What the module tool's pages share: the page code, the named controls that
// "default.ini" and "idlists.ini" store, and the CAN-identifier combos, whose
// entry, change and exit events run the identifier rules of the page set.
#include <QComboBox>
#include <QStringList>
#include <QWidget>
#include <string>
#include <vector>

#include "moduletool/TModuleSettings.h"
#include "moduletool/TPageHandlers.h"

namespace qdek::moduletool {

class TParameterPages;

class TParameterPage : public QWidget {
  Q_OBJECT
 public:
  TParameterPage(TParameterPages& owner, int pageCode, const QString& objectName, QWidget* parent = nullptr);

  int PageCode() const { return pageCode_; }
  // The tool's page values into the controls, and back.
  virtual void ShowValues() = 0;
  virtual void TakeValues() = 0;
  // Load and Commit when the page does them itself (true); the parameter
  // pages leave them to the page set.
  virtual bool OwnLoad() { return false; }
  virtual bool OwnCommit(bool /*fromUser*/) { return false; }
  // The enabling rules that follow the values (digital pins, ranges).
  virtual void Refresh() {}
  // Choices put back from the settings file take effect as if chosen: the
  // enabling rules and what the choices set in the tool.
  virtual void ApplyChoices() { Refresh(); }
  // The page is left; the Calibration page switches calibration mode off.
  virtual void LeavePage() {}

  // Combos, radio groups, check boxes and numeric edits by name, as the INI
  // files store them.
  std::vector<TPageControl> PageControls() const;
  void ApplyPageControls(const std::vector<TPageControl>& controls);

  // The identifier combos of the page, in control order.
  const std::vector<QComboBox*>& IdCombos() const { return idCombos_; }
  QComboBox* Combo(const QString& name) const { return findChild<QComboBox*>(name); }
  // The exit rule of one identifier combo (also run after values came in).
  void ExitIdCombo(QComboBox* combo);
  // A combo's drop-down list opens as wide as the combo's longest item.
  static void ecbDropDown(QComboBox* combo);

 protected:
  // An editable identifier combo (help context 1).
  QComboBox* idCombo(const QString& name, QWidget* parent);
  // A drop-down list.
  QComboBox* listCombo(const QString& name, const QStringList& items, int helpContext, QWidget* parent);
  // Sets a combo's text without running its change rule: a list selects the
  // item, an identifier combo takes the text.
  static void setComboText(QComboBox* combo, const std::string& text);
  static std::string comboText(const QComboBox* combo) { return combo->currentText().toStdString(); }
  bool eventFilter(QObject* watched, QEvent* event) override;

  TParameterPages& owner_;

 private:
  TIdCombo record(const QComboBox* combo) const;
  void apply(QComboBox* combo, const TIdCombo& record);
  int pageCode_;
  std::vector<QComboBox*> idCombos_;
};

}  // namespace qdek::moduletool
