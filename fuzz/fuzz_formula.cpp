// Formula texts typed by users: syntax check, and compile what passes.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "formats/TcsData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (fuzzsupport::QuietDialogs(), true);
  (void)once;
  TcsDataFormula formula(nullptr, nullptr);
  formula.Expression.assign(reinterpret_cast<const char*>(data), size);
  if (formula.CheckSyntax() == 0) formula.Compile();
  return 0;
}
