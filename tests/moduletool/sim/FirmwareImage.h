#pragma once
// Firmware images for the reprogramming tests: code bytes from 0, the boot
// version at 0x1800, the product word below 0x10400 and the flash version at
// 0x10400, written as an Intel HEX file by the tool's own writer.
#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "moduletool/NewHexFilesComponents.h"

namespace qdektest {

inline qdek::moduletool::TByteCollection firmwareImage(uint32_t codeBytes, uint8_t flashLo = 27) {
  qdek::moduletool::TByteCollection image;
  for (uint32_t a = 0; a < codeBytes; ++a) image.AddByte(a, static_cast<uint8_t>((a * 7 + (a >> 8)) & 0xFF));
  const uint8_t boot[3] = {'B', 0, 5};
  for (uint32_t i = 0; i < 3; ++i) image.AddByte(0x1800 + i, boot[i]);
  const char* word = "keDQ";  // read downwards from 0x103FF: "QDek"
  for (uint32_t i = 0; i < 4; ++i) image.AddByte(0x103FC + i, static_cast<uint8_t>(word[i]));
  const uint8_t flash[3] = {'F', 0, flashLo};
  for (uint32_t i = 0; i < 3; ++i) image.AddByte(0x10400 + i, flash[i]);
  return image;
}

inline bool writeFirmware(const std::string& file, const qdek::moduletool::TByteCollection& image) {
  qdek::moduletool::TNewIntelFile f;
  return f.SaveToFile(file, image);
}

// python3-intelhex's reading of a HEX file: address -> byte.
inline std::map<uint32_t, int> pythonImage(const std::string& file) {
  auto r = run("/usr/bin/python3 -c \"import intelhex\nih=intelhex.IntelHex('" + file +
               "')\nfor a in ih.addresses(): print(a, ih[a])\"");
  std::map<uint32_t, int> m;
  std::istringstream in(r.out);
  uint32_t a;
  int v;
  while (in >> a >> v) m[a] = v;
  return m;
}

}  // namespace qdektest
