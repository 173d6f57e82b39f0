#pragma once
// Shared by the MDF tests: captures the message channels and opens fixtures.
#include <functional>
#include <string>
#include <vector>

#include "MdfFixture.h"
#include "NxCapture.h"
#include "TestSupport.h"
#include "formats/MdfSignalSet.h"
#include "formats/TamrixMDF.h"

namespace mdftest {

// Collects every text sent to the error, warning and information channels.
struct Messages {
  qdektest::NxCapture capture;
  std::vector<std::string> All() const {
    std::vector<std::string> all;
    for (const auto& t : capture.errors) all.push_back("E: " + t);
    for (const auto& t : capture.warnings) all.push_back("W: " + t);
    for (const auto& t : capture.infos) all.push_back("I: " + t);
    return all;
  }
  bool Has(const std::string& text) const {
    for (const auto& m : All())
      if (m == text) return true;
    return false;
  }
  bool Empty() const { return capture.errors.empty() && capture.warnings.empty() && capture.infos.empty(); }
  std::string Dump() const {
    std::string s;
    for (const auto& m : All()) s += m + "\n";
    return s;
  }
};

// Writes the fixture into dir and opens it; the root or nullptr.
inline TmdfRoot* Open(TMDFReader& reader, const qdektest::TempDir& dir, const mdffix::File& file,
                      const std::string& name = "f.mdf") {
  std::string path = dir.file(name);
  qdektest::writeAll(path, mdffix::Build(file));
  if (!reader.OpenFile(path)) return nullptr;
  return reader.FindFile(path);
}

// Every sample of a channel, read through a signal set as physical numbers.
inline std::vector<double> AllValues(TMDFReader& reader, TmdfCN* channel) {
  auto set = reader.CreateSignalSet();
  set->Add(channel);
  uint32_t n = channel->Group()->recordCount;
  set->SetBufferSize(n);
  set->ReadData(-1, 0, n);
  std::vector<double> out;
  TmdfBufferValues* b = set->FindValues(channel);
  for (int i = 0; i < b->count; ++i) out.push_back(b->Value(i));
  return out;
}

}  // namespace mdftest
