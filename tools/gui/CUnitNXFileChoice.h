#pragma once
// The save and open boxes of the signal tools. Every choice goes through one
// replaceable routine, so tests answer it as they answer message boxes.
#include <functional>
#include <string>

class QWidget;

struct TFileChoice {
  std::string Title;
  // "Description (*.ext)|*.ext|..." pairs, as the forms name their filters.
  std::string Filter;
  int FilterIndex = 1;
  std::string FileName;
  bool Save = true;
};

// Runs the box centred over the owner; True with FileName (and FilterIndex) chosen.
bool ExecuteFileChoice(TFileChoice& choice, QWidget* owner);

using TFileChoiceHandler = std::function<bool(TFileChoice& choice)>;
// Installs a handler in place of the boxes (nullptr restores them); returns the previous one.
TFileChoiceHandler SetFileChoiceHandler(TFileChoiceHandler handler);
// The filter in the form the system's boxes take: "Description (*.a *.b);;...".
std::string QtFilterOf(const std::string& filter);
