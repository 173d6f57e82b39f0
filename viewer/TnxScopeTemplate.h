#pragma once
// Scope templates (".yst"): the look of a scope laid over the items of one
// MDF file or recording. The model below is what a template file holds; the
// scope fills it from its state and lays it over its items again
// (TnxScope::CaptureTemplate / LoadTemplateItems), the frame adds and applies
// its switches and panels.
#include <cstdint>
#include <string>
#include <vector>

#include "viewer/TnxScope.h"

struct TScopeTemplateItem {
  std::string Name;
  std::string Path;     // recording items only
  int32_t Handle = -1;  // recording items only
  int32_t GroupID = -1;
  std::string GroupName;
  bool Visible = true;
  int32_t DisplayMode = 2;
  int64_t Color = 0;
  int32_t LineWidth = 1;
  int32_t LineStyle = 0;
  std::vector<TTabInfo> Tabs;
};

struct TScopeTemplateNote {
  double Time = 0;
  double Value = 0;
  std::string Text;
};

struct TScopeTemplate {
  bool SeparateMode = false;
  bool StepMode = false;
  bool MultiAxisMode = false;
  bool ShowPoints = false;
  bool ShowLabels = true;
  bool ShowDTCs = false;
  bool ShowEvents = false;
  bool ShowLocator = false;
  bool ShowCursors = false;
  double Cursor1 = 0, Cursor2 = 0;
  int64_t ScopeColor = 0xFFFFFF;
  int64_t AxisColor = 0;
  std::vector<TScopeTabWindow> TabWindows;
  bool ItemListVisible = true;
  bool FileListVisible = false;
  bool ExplorerVisible = false;
  int32_t ItemListActiveAxisGroup = 0;
  bool Recording = false;  // items of a recording (Path and Handle written)
  std::vector<TScopeTemplateItem> Items;
  std::vector<TScopeTemplateNote> Notes;
  // The conversion error of a damaged note key; the notes before it are read.
  std::string NoteError;
};

// Writes the whole file (a temporary file beside it, put in place when
// complete); false with the reason in `error`.
bool WriteScopeTemplate(const std::string& path, const TScopeTemplate& t, const std::string& applicationName,
                        std::string& error);
// Reads a template; false when the file is not one. Items keep the values of
// `t` for keys the file lacks; a note key whose digits are not hexadecimal
// ends the notes read there, with the conversion's message in NoteError.
bool ReadScopeTemplate(const std::string& path, TScopeTemplate& t);

// "HexX(<16 hex digits>) HexY(<16 hex digits>)": the bytes of the two
// doubles, lowest first. Parsing: false for a key of another shape; a key of
// that shape whose digits are no hexadecimal number throws EConvertError.
std::string ScopeNoteKey(double time, double value);
bool ParseScopeNoteKey(const std::string& key, double& time, double& value);
// Line breaks as "\n" (LF dropped), "=" as "\eq", and back (CR line breaks).
std::string EncodeScopeNoteText(const std::string& text);
std::string DecodeScopeNoteText(const std::string& text);
