#pragma once
// An MDF file of one data group per channel (one record, a time channel and
// one 16-bit value each), as the field writes files of many signals; written
// once into the given folder and found there by the next call.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "MdfFixture.h"

inline std::string MdfOfChannels(const BenchDir& folder, int groups) {
  const std::string path = folder.file("channels" + std::to_string(groups) + ".mdf");
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return path;
  }
  mdffix::File file;
  for (int g = 0; g < groups; ++g)
    file.groups.push_back(mdffix::TimedGroup(
        0.01, 1, {mdffix::Ch("v" + std::to_string(g), 0, 64, 16)}, 10,
        [g](uint32_t, std::vector<uint8_t>& record) { mdffix::PutBits(record, 64, 16, uint64_t(g) & 0xFFFF); }));
  if (!mdffix::WriteFile(file, path)) return {};
  return path;
}
