// The DBC reader over arbitrary bytes: it must end, and never read outside
// the text, whatever it is given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/DBCProcess.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDBCProcess process;
  if (process.LoadFromText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.dbc", -1) &&
      process.GetProjectCount() == 1)
    process.WriteToText(*process.GetProject(0));
  return 0;
}
