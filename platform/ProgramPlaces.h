#pragma once
// Where the program keeps its files. The one place that decides it.
//
// A program run from a folder of its own that the user may write in (the
// build folder, a portable copy) keeps everything beside itself: its shipped
// files, its "ini/" folder and the folders it writes in (log/, Temp/,
// firmware/ ...). An installed program (its folder beside
// "../share/QDekCal/") or one whose folder the user may not write in reads
// its shipped files from where they were put and keeps what it writes in the
// user's folders: its settings in $XDG_CONFIG_HOME/QDekCal/ (else
// ~/.config/QDekCal/), the rest in $XDG_DATA_HOME/QDekCal/ (else
// ~/.local/share/QDekCal/).
#include <string>

struct TProgramPlaces {
  std::string Program;   // the executable's folder
  std::string Shipped;   // the files that come with the program, read only (Templates/, etc/)
  std::string Data;      // the folder the program makes the folders it writes in
  std::string Settings;  // the folder of its settings files (the "ini" folder)
  std::string IniFile;   // the program's own INI file
  bool Beside = true;    // everything is beside the program
};

// The name the installed files and the user's folders go by.
inline constexpr const char* kProgramPlacesName = "QDekCal";

// The places of a program file, by the environment as it is now (HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME). Makes no folder.
TProgramPlaces ProgramPlacesOf(const std::string& programFileName);

// The places of the running program, worked out at the first call; its data
// and settings folders are made then when they are the user's.
const TProgramPlaces& ProgramPlaces();
