#pragma once
// The program's open and save boxes. Every choice goes through one
// replaceable routine, so tests answer it as they answer message boxes.
#include <functional>
#include <string>
#include <vector>

class QWidget;

// Callers name only what they set, by designated initializers; every
// member has its default here.
struct TFileChoice {
  std::string Title{};
  // "Description (*.ext)|*.ext|..." pairs, as the forms name their filters.
  std::string Filter{};
  int FilterIndex = 1;
  // In: the proposed name, with or without a folder; out: the chosen file.
  std::string FileName{};
  // The folder the box opens in when FileName names none.
  std::string Folder{};
  // Added to a typed name that has no extension ("txt"); empty: nothing.
  std::string DefaultExt{};
  bool Save = true;
  // Save boxes ask before an existing file is replaced.
  bool ConfirmOverwrite = true;
  // Open boxes: several files may be chosen; all of them land in FileNames
  // (FileName holds the first).
  bool Multiple = false;
  std::vector<std::string> FileNames{};
};

// Runs the box centred over the owner; True with FileName (and FilterIndex) chosen.
bool ExecuteFileChoice(TFileChoice& choice, QWidget* owner);
// The chosen file, or empty when the box was cancelled.
std::string ChooseFile(TFileChoice choice, QWidget* owner);

using TFileChoiceHandler = std::function<bool(TFileChoice& choice)>;
// Installs a handler in place of the boxes (nullptr restores them); returns the previous one.
TFileChoiceHandler SetFileChoiceHandler(TFileChoiceHandler handler);
// The filter in the form the system's boxes take: "Description (*.a *.b);;...".
std::string QtFilterOf(const std::string& filter);
