#pragma once
// Reads back the MAT files that the MAT writers produce: a sequence of
// (time, value) double matrices, or one structure array of sampled columns.
// Each channel becomes a new output pin of the target. Every count and
// length is checked against the file before it is used.
#include <string>

class TnxCacheFileProcessor;
class TImportPinTarget;

// Files are read through a buffer of this size.
constexpr int32_t matImportCacheSize = 5242880;
// Longest variable name the import takes.
constexpr uint32_t matImportMaxName = 200;

// Version 0x0100 at offset 124 and "IM" at 126; the refusals go to the error channel.
bool CheckMatHeader(TnxCacheFileProcessor& file);

// True when every element was read. Pins made before a failure stay in the target.
bool ImportMatFile(const std::string& fileName, TImportPinTarget& target);
