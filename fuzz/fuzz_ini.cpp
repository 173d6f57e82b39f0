// INI text from outside: parse, list every section and key, read each value
// through every typed reader, write the text back and parse it again.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/IniFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = fuzzsupport::ScratchFile(".ini");
  if (!fuzzsupport::WriteScratch(file, data, size)) return 0;
  TMemIniFile ini(file);
  std::vector<std::string> sections, keys, lines;
  ini.ReadSections(sections);
  for (const auto& section : sections) {
    ini.ReadSection(section, keys);
    for (const auto& key : keys) {
      ini.ReadString(section, key, "");
      ini.ReadInteger(section, key, 0);
      ini.ReadInt64(section, key, 0);
      ini.ReadFloat(section, key, 0);
      ini.ReadBool(section, key, false);
    }
  }
  ini.GetStrings(lines);
  TMemIniFile again(file + ".2");
  again.SetStrings(lines);
  return 0;
}
