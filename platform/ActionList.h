#pragma once
// Actions: a named command with a caption, hint and state that menus and
// tool bars show and run. The owner points the chart's action links at its
// own actions; a menu entry bound to one takes its caption, hint and state.
#include <functional>
#include <string>

class TAction {
 public:
  std::string Name;
  std::string Caption;
  std::string Hint;
  std::string Category;
  int Tag = 0;
  bool Visible = true;
  bool Enabled = true;
  bool Checked = false;
  bool AutoCheck = false;
  std::function<void(TAction* Sender)> OnExecute;

  // Runs the handler when the action is enabled; true when one ran.
  bool Execute() {
    if (!Enabled || !OnExecute) return false;
    if (AutoCheck) Checked = !Checked;
    OnExecute(this);
    return true;
  }
};
