/*
 * Converts between a list of signal names and a LAB or CFF file, choosing by file extension.
 * LoadFilterFile parses both formats with the same line rules, dropping the heading and the prefix
 * that WriteFilterFile adds.
 */
#include "tools/FilterFile.h"

#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"

bool LoadFilterFile(const std::string& fileName, std::vector<std::string>& names) {
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  if (ext != ".lab" && ext != ".cff") return false;
  // A wrong extension leaves the caller's list untouched; from here on its old content is gone,
  // even if opening fails.
  names.clear();
  TnxCacheFileProcessor file;
  if (!file.OpenForReading(fileName)) return false;
  while (!file.Eof()) {
    std::string line = Trim(file.ReadLine());
    if (line.empty() || line[0] == '[') continue;
    line = Trim(line.substr(0, line.find(';')));
    if (line.empty()) continue;
    // "Characteristics.Curves.Speed ; rpm" has lost its comment by now and gives "Speed"; a line
    // without a dot is taken whole.
    const size_t dot = line.rfind('.');
    const std::string name = Trim(dot == std::string::npos ? line : line.substr(dot + 1));
    if (!name.empty()) names.push_back(name);
  }
  if (file.ReadFailed()) {
    nxUtils.ShowError(ReadFailureMessage(fileName));
    names.clear();
    return false;
  }
  return true;
}

bool WriteFilterFile(const std::string& fileName, const std::vector<std::string>& names) {
  const bool lab = SameText(ExtractFileExt(fileName), ".lab");
  TnxCacheFileProcessor file;
  if (!file.ReplaceFile(fileName)) return false;
  std::string text = lab ? "[Label]\r\n" : "";
  for (const std::string& name : names) text += (lab ? "" : "Characteristics.Curves.") + name + "\r\n";
  // A CFF file without names has no text, so the write is skipped and an empty file results.
  if (!text.empty() && !file.Write(text.data(), int32_t(text.size()))) {
    file.Discard();
    return false;
  }
  return file.Close();
}
