// The DBC reader over arbitrary bytes: it must end, and never read outside
// the text, whatever it is given; and reading the message sections and the
// statements after them in runs on several threads must give what reading
// them in one go gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/DBCProcess.h"

namespace {

struct Outcome {
  bool loaded = false;
  int skipped = 0;
  std::string written;
  bool operator==(const Outcome&) const = default;
};

Outcome Read(const std::string& text, size_t runBytes) {
  TDBCProcess process;
  process.ParallelChunkBytes = runBytes;
  Outcome outcome;
  outcome.loaded = process.LoadFromText(text, "fuzz.dbc", -1);
  outcome.skipped = process.SkippedStatements;
  if (outcome.loaded && process.GetProjectCount() == 1) outcome.written = process.WriteToText(*process.GetProject(0));
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!(Read(text, SIZE_MAX) == Read(text, 1))) std::abort();
  return 0;
}
