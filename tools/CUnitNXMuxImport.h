#pragma once
// The multiplexer marks a DBC file gives the scope's "Import MUX": every
// switch and multiplexed signal of every message, with the low 16 bits of
// its message's identifier.
#include <string>
#include <vector>

#include "viewer/TnxScopeImports.h"

class TDBCProject;

std::vector<TMuxMark> MuxMarksOf(const TDBCProject& project);
// Reads the file; false (and no marks) when it cannot be read.
bool ReadMuxMarks(const std::string& fileName, std::vector<TMuxMark>& marks);
