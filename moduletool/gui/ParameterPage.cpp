/*
 * Builds the identifier and list combo boxes of a parameter page and carries the page's controls
 * to and from plain records. An identifier box is copied into a TIdCombo by record, judged by the
 * owner's rules while it is entered, typed in and left, and written back by apply. The whole page
 * goes out through PageControls and comes in through ApplyPageControls, where the object name
 * alone ties a record to its widget. Values are written with the control's own signals blocked, so
 * code listening to that control is not told of them.
 */
#include "moduletool/gui/ParameterPage.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <functional>
#include <utility>

#include "foundation/CommonFunc.h"
#include "moduletool/gui/FormHelpers.h"
#include "moduletool/gui/ParameterPages.h"

namespace qdek::moduletool {

namespace {

std::vector<std::string> itemsOf(const QComboBox* combo) {
  std::vector<std::string> items;
  for (int i = 0; i < combo->count(); ++i) items.push_back(combo->itemText(i).toStdString());
  return items;
}

// A button's place in this list is the ItemIndex of its group, written by PageControls and read by
// ApplyPageControls, so the order of the buttons in the group matters. Buttons nested in a deeper
// widget are not counted.
QList<QRadioButton*> radios(const QGroupBox* group) {
  return group->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace

TParameterPage::TParameterPage(TParameterPages& owner, int pageCode, const QString& objectName, QWidget* parent)
    : QWidget(parent), owner_(owner), pageCode_(pageCode) {
  setObjectName(objectName);
}

// The box must end up in idCombos_, because eventFilter runs the enter and exit rules only for
// boxes found there.
QComboBox* TParameterPage::idCombo(const QString& name, QWidget* parent) {
  auto* combo = new TDropDownComboBox(parent);
  combo->OnDropDown = &TParameterPage::ecbDropDown;
  combo->setObjectName(name);
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setProperty("helpContext", 1);
  combo->lineEdit()->installEventFilter(this);
  combo->installEventFilter(this);
  // A text typed that is not hexadecimal is refused by the change rule,
  // which puts back the text the box had when it was entered.
  connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this, combo] {
    owner_.SettingEdited(combo->objectName().toStdString());
    TIdCombo r = record(combo);
    // Qt emits textEdited for the user's typing only, so the text put back by apply does not run
    // this handler again.
    if (!owner_.Rules().eComboIDChange(r)) apply(combo, r);
  });
  connect(combo, qOverload<int>(&QComboBox::activated), this, [this, combo] {
    owner_.SettingEdited(combo->objectName().toStdString());
    TIdCombo r = record(combo);
    owner_.Rules().eComboIDChange(r);
  });
  idCombos_.push_back(combo);
  return combo;
}

// Unlike idCombo, this installs no event filter and no edit handlers, so the identifier rules
// never see these boxes.
QComboBox* TParameterPage::listCombo(const QString& name, const QStringList& items, int helpContext, QWidget* parent) {
  auto* combo = new TDropDownComboBox(parent);
  combo->OnDropDown = &TParameterPage::ecbDropDown;
  combo->setObjectName(name);
  combo->addItems(items);
  combo->setProperty("helpContext", helpContext);
  return combo;
}

void TParameterPage::ecbDropDown(QComboBox* combo) { combo->view()->setMinimumWidth(FitDropDownWidth(combo)); }

void TParameterPage::setComboText(QComboBox* combo, const std::string& text) {
  const QSignalBlocker block(combo);
  const QString t = QString::fromStdString(text);
  if (combo->isEditable()) {
    combo->setEditText(t);
    return;
  }
  // A value the module reports that the list does not offer (a rate the
  // form dropped) is shown as it is, so that Commit writes it back unchanged.
  if (!t.isEmpty() && combo->findText(t) < 0) combo->addItem(t);
  // An empty text that the list lacks gives -1 here, which leaves no entry selected.
  combo->setCurrentIndex(combo->findText(t));
}

TIdCombo TParameterPage::record(const QComboBox* combo) const {
  TIdCombo r;
  r.Name = combo->objectName().toStdString();
  r.Text = comboText(combo);
  r.Items = itemsOf(combo);
  // Looked up by text, since the current index of an editable box can still be that of an entry
  // picked before the user typed. A text not in the list gives -1.
  r.ItemIndex = combo->findText(combo->currentText());
  return r;
}

void TParameterPage::apply(QComboBox* combo, const TIdCombo& r) {
  const QSignalBlocker block(combo);
  if (itemsOf(combo) != r.Items) {
    combo->clear();
    for (const auto& item : r.Items) combo->addItem(QString::fromStdString(item));
  }
  // The index counts only when its entry reads the same as the text: with items "100" and "200",
  // index 1 and text "200" select the second entry, while index 1 and text "20" select nothing
  // here.
  if (r.ItemIndex >= 0 && r.ItemIndex < combo->count() && combo->itemText(r.ItemIndex).toStdString() == r.Text)
    combo->setCurrentIndex(r.ItemIndex);
  // The text goes in last, because clearing, refilling and selecting each change what the edit
  // field shows.
  combo->setEditText(QString::fromStdString(r.Text));
}

void TParameterPage::ExitIdCombo(QComboBox* combo) {
  TIdCombo r = record(combo);
  const auto scope = owner_.UniquenessScope();
  // These pointers refer into scope, which must stay alive and unchanged until the exit rule
  // returns.
  std::vector<const TIdCombo*> others;
  for (const auto& c : scope) others.push_back(&c);
  owner_.Rules().eComboIDExit(r, others, owner_.Tool().FMultiModule);
  apply(combo, r);
}

bool TParameterPage::eventFilter(QObject* watched, QEvent* event) {
  QComboBox* combo = nullptr;
  for (QComboBox* c : idCombos_)
    if (watched == c || watched == c->lineEdit()) combo = c;
  if (combo) {
    // The keyboard focus sits on the combo, which hands its focus events to
    // its line edit directly; either may be the one told. The combo's own
    // list opening, or another window (a message box) taking the keyboard,
    // neither enters nor leaves the box.
    const bool focus = event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut;
    const bool moved = focus && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason &&
                       static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason &&
                       !combo->view()->isVisible();
    if (moved && event->type() == QEvent::FocusIn) {
      owner_.Rules().eComboIDEnter(record(combo));
    } else if (moved && event->type() == QEvent::FocusOut) {
      ExitIdCombo(combo);
    } else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Return counts as leaving the box but keeps the focus there, so the exit rule runs again at
      // the real focus loss. Returning true keeps the key from the box's own handling.
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        ExitIdCombo(combo);
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

std::vector<TPageControl> TParameterPage::PageControls() const {
  std::vector<TPageControl> out;
  for (QWidget* w : findChildren<QWidget*>()) {
    const std::string name = w->objectName().toStdString();
    if (name.empty()) continue;
    TPageControl c;
    c.Name = name;
    // Asked relative to the page, so controls of a page that is itself hidden behind another tab
    // still report their own visibility.
    c.Visible = w->isVisibleTo(this);
    c.HelpContext = w->property("helpContext").toInt();
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      c.Kind = TControlKind::Combo;
      c.Text = comboText(combo);
      c.ItemIndex = combo->currentIndex();
      c.Items = itemsOf(combo);
    } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
      c.Kind = TControlKind::CheckBox;
      c.Checked = check->isChecked();
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
      c.Kind = TControlKind::Edit;
      c.Value = spin->value();
    } else if (auto* group = qobject_cast<QGroupBox*>(w); group && name.rfind("erg", 0) == 0) {
      c.Kind = TControlKind::RadioGroup;
      // With the second of three buttons checked ItemIndex becomes 1; with none checked it keeps
      // the record's initial value.
      const auto buttons = radios(group);
      for (int i = 0; i < buttons.size(); ++i)
        if (buttons[i]->isChecked()) c.ItemIndex = i;
    } else {
      // Other named widgets, such as labels or the line edit Qt puts inside a spin box, yield no
      // record.
      continue;
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Records whose name matches no widget on this page are skipped. As the handlers stay silent, a
// caller that needs dependent state brought up to date must do that afterwards.
void TParameterPage::ApplyPageControls(const std::vector<TPageControl>& controls) {
  for (const auto& c : controls) {
    QWidget* w = findChild<QWidget*>(QString::fromStdString(c.Name));
    if (!w) continue;
    const QSignalBlocker block(w);
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      // Only editable boxes take over the stored list; a fixed one keeps its own entries, and
      // setComboText adds the value if it is not among them.
      if (combo->isEditable() && itemsOf(combo) != c.Items) {
        combo->clear();
        for (const auto& item : c.Items) combo->addItem(QString::fromStdString(item));
      }
      setComboText(combo, c.Text);
    } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
      check->setChecked(c.Checked);
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
      spin->setValue(static_cast<int>(c.Value));
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      const auto buttons = radios(group);
      if (c.ItemIndex >= 0 && c.ItemIndex < buttons.size()) {
        // Blocking the group does not silence its buttons, so the button needs a blocker of its
        // own.
        const QSignalBlocker blockButton(buttons[c.ItemIndex]);
        buttons[c.ItemIndex]->setChecked(true);
      } else if (c.ItemIndex == -1) {
        // No item, as written for a group with no button checked (the sleep
        // mode 0 a module reported): none is checked again, so that nothing
        // the module did not say is taken for its value.
        for (QRadioButton* button : buttons) {
          const QSignalBlocker blockButton(button);
          // Qt does not let the checked button of an exclusive group be unchecked, so exclusivity
          // is lifted for the moment of the change.
          button->setAutoExclusive(false);
          button->setChecked(false);
          button->setAutoExclusive(true);
        }
      }
    }
  }
}

}  // namespace qdek::moduletool
