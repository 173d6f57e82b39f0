/*
 * Holds an INI file as an ordered list of sections, each with an ordered vector of entries, and
 * finds both through hash maps keyed by lower-case name. LoadFromFile splits the file into lines
 * and SetStrings parses them; GetStrings turns the sections back into lines, which UpdateFile
 * writes out. Lookups go through FindSection and Find, and the typed writers through the virtual
 * WriteString. A read that failed part way leaves its reason in loadFailure_, and UpdateFile
 * refuses to write until another load clears it. The TIniFile overrides change memory first and
 * then call UpdateFile.
 */
#include "platform/IniFiles.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"

// While this constructor runs, the virtual SetStrings call in LoadFromFile reaches the TMemIniFile
// version even for a TIniFile, so creating an object does not write its file.
TMemIniFile::TMemIniFile(std::string fileName) : fileName_(std::move(fileName)) { LoadFromFile(); }

TMemIniFile::~TMemIniFile() = default;

namespace {

// Only the bytes A to Z change, whatever the locale: "Port" and "PORT" share the map key "port",
// while letters outside ASCII must match exactly.
std::string LowerAscii(const std::string& text) {
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace

// The pointer goes into the entries vector, so a later Add or Erase on the section can leave it
// dangling.
TMemIniFile::Entry* TMemIniFile::Section::Find(const std::string& key) {
  auto it = places.find(LowerAscii(key));
  return it == places.end() ? nullptr : &entries[it->second];
}

const TMemIniFile::Entry* TMemIniFile::Section::Find(const std::string& key) const {
  auto it = places.find(LowerAscii(key));
  return it == places.end() ? nullptr : &entries[it->second];
}

void TMemIniFile::Section::Add(const std::string& key, const std::string& value) {
  // Taken before the push_back, entries.size() is the index the new entry will get. emplace keeps
  // a place that already exists, so callers check with Find first that the key is new.
  places.emplace(LowerAscii(key), entries.size());
  entries.push_back({key, value});
}

void TMemIniFile::Section::Erase(const std::string& key) {
  auto it = places.find(LowerAscii(key));
  if (it == places.end()) return;
  const size_t at = it->second;
  places.erase(it);
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
  // The entries behind the removed one have moved down: with a, b, c at 0, 1, 2, erasing b puts c
  // at 1, and its place must follow or Find would go to the wrong index.
  for (size_t i = at; i < entries.size(); ++i) places[LowerAscii(entries[i].key)] = i;
}

TMemIniFile::Section* TMemIniFile::FindSection(const std::string& name) {
  auto it = sectionPlaces_.find(LowerAscii(name));
  return it == sectionPlaces_.end() ? nullptr : &*it->second;
}

const TMemIniFile::Section* TMemIniFile::FindSection(const std::string& name) const {
  auto it = sectionPlaces_.find(LowerAscii(name));
  return it == sectionPlaces_.end() ? nullptr : &*it->second;
}

TMemIniFile::Section& TMemIniFile::AddSection(const std::string& name) {
  // A section header that comes twice therefore adds to the first section, which keeps its
  // spelling and its position.
  if (Section* s = FindSection(name)) return *s;
  sections_.push_back(Section{name, {}, {}});
  sectionPlaces_.emplace(LowerAscii(name), std::prev(sections_.end()));
  return sections_.back();
}

void TMemIniFile::LoadFromFile() {
  sections_.clear();
  sectionPlaces_.clear();
  loadFailure_.clear();
  if (fileName_.empty()) return;
  TPosixFile in;
  if (!in.Open(fileName_, TPosixFile::fmOpenRead)) return;
  std::string text;
  char buffer[65536];
  for (int64_t n; (n = in.Read(buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  // A read that failed is no end of the file: what came before it is not the
  // whole content, and UpdateFile must not put it in the file's place.
  if (in.ReadFailed()) loadFailure_ = WithReadFailureCause("it could not be read");
  std::vector<std::string> lines;
  size_t start = 0;
  // A final line break adds no empty line, and a last line without a break is still taken:
  // "a\r\nb" gives "a" and "b".
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  SetStrings(lines);
}

void TMemIniFile::SetStrings(const std::vector<std::string>& lines) {
  sections_.clear();
  sectionPlaces_.clear();
  Section* current = nullptr;
  for (const auto& raw : lines) {
    std::string line = Trim(raw);
    // Blank lines and comment lines are not stored, so GetStrings cannot give them back.
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t end = line.find(']');
      // For "[Main] x" end is 5, and the 4 characters after the bracket give "Main"; without a
      // closing bracket the rest of the line is the name.
      std::string name = Trim(line.substr(1, end == std::string::npos ? std::string::npos : end - 1));
      current = &AddSection(name);
      continue;
    }
    if (!current) continue;  // lines before the first section belong to none
    // Only the first '=' splits, so "a=b=c" is key "a" with value "b=c"; a line without one
    // becomes a key with an empty value.
    size_t eq = line.find('=');
    std::string key = Trim(eq == std::string::npos ? line : line.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
    // The first of two equal keys wins on reading, as with the system's own reader.
    if (!current->Find(key)) current->Add(key, value);
  }
}

void TMemIniFile::GetStrings(std::vector<std::string>& lines) const {
  lines.clear();
  for (const auto& s : sections_) {
    lines.push_back("[" + s.name + "]");
    for (const auto& e : s.entries) lines.push_back(e.key + "=" + e.value);
    lines.emplace_back();
  }
}

std::string TMemIniFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& fallback) const {
  const Section* s = FindSection(section);
  const Entry* e = s ? s->Find(key) : nullptr;
  return e ? e->value : fallback;
}

int32_t TMemIniFile::ReadInteger(const std::string& section, const std::string& key, int32_t fallback) const {
  // A missing key and a key with an empty value reach the conversion as the same empty text.
  return StrToIntDef(ReadString(section, key, ""), fallback);
}

int64_t TMemIniFile::ReadInt64(const std::string& section, const std::string& key, int64_t fallback) const {
  return StrToInt64Def(ReadString(section, key, ""), fallback);
}

double TMemIniFile::ReadFloat(const std::string& section, const std::string& key, double fallback) const {
  return StrToFloatDef(ReadString(section, key, ""), fallback);
}

bool TMemIniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
  std::string v = ReadString(section, key, "");
  if (SameText(v, "true")) return true;
  if (SameText(v, "false")) return false;
  int64_t n;
  // The words were tried first; here "2" gives true and "0" false, and text such as "maybe" ends
  // at the fallback.
  if (TryStrToInt64(v, n)) return n != 0;
  return fallback;
}

void TMemIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  Section& s = AddSection(section);
  if (Entry* e = s.Find(key))
    e->value = value;
  else
    s.Add(key, value);
}

void TMemIniFile::WriteInteger(const std::string& section, const std::string& key, int64_t value) {
  // WriteString is virtual, so on a TIniFile this call also writes the file.
  WriteString(section, key, IntToStr(value));
}

void TMemIniFile::WriteFloat(const std::string& section, const std::string& key, double value) {
  WriteString(section, key, FloatToStr(value));
}

void TMemIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TMemIniFile::ReadSection(const std::string& section, std::vector<std::string>& keys) const {
  keys.clear();
  if (const Section* s = FindSection(section))
    for (const auto& e : s->entries) keys.push_back(e.key);
}

void TMemIniFile::ReadSections(std::vector<std::string>& sections) const {
  sections.clear();
  for (const auto& s : sections_) sections.push_back(s.name);
}

void TMemIniFile::ReadSectionValues(const std::string& section, std::vector<std::string>& lines) const {
  lines.clear();
  if (const Section* s = FindSection(section))
    for (const auto& e : s->entries) lines.push_back(e.key + "=" + e.value);
}

void TMemIniFile::ForEachValue(
    const std::string& section,
    const std::function<void(const std::string& key, const std::string& value)>& take) const {
  if (const Section* s = FindSection(section))
    for (const auto& e : s->entries) take(e.key, e.value);
}

bool TMemIniFile::SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }

bool TMemIniFile::ValueExists(const std::string& section, const std::string& key) const {
  const Section* s = FindSection(section);
  return s && s->Find(key);
}

void TMemIniFile::EraseSection(const std::string& section) {
  auto it = sectionPlaces_.find(LowerAscii(section));
  if (it == sectionPlaces_.end()) return;
  // The list iterator is stored in the map entry, so the section is erased while that entry still
  // exists.
  sections_.erase(it->second);
  sectionPlaces_.erase(it);
}

void TMemIniFile::DeleteKey(const std::string& section, const std::string& key) {
  if (Section* s = FindSection(section)) s->Erase(key);
}

// loadFailure_ is left as it is, so after a partial load UpdateFile goes on refusing even when the
// content has been emptied.
void TMemIniFile::Clear() {
  sections_.clear();
  sectionPlaces_.clear();
}

bool TMemIniFile::UpdateFile() {
  updateFailure_.clear();
  if (fileName_.empty()) {
    updateFailure_ = "the file has no name";
    return false;
  }
  if (!loadFailure_.empty()) {
    updateFailure_ = loadFailure_;
    return false;
  }
  std::vector<std::string> lines;
  GetStrings(lines);
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  // Written beside the file and renamed over it, so a failed write never
  // leaves a cut-off settings file behind.
  std::string folder = ExtractFilePath(ExpandFileName(fileName_));
  // rename can replace a file only within one file system, hence the same folder. "/cfg/app.ini"
  // gives "/cfg/.app.ini.XXXXXX"; mkstemp fills in the X's inside tmp, which then holds the real
  // name for the rename or unlink.
  std::string tmp = folder + "." + ExtractFileName(fileName_) + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    updateFailure_ = OpenFailureCause();
    return false;
  }
  bool ok = true;
  {
    size_t done = 0;
    while (done < text.size()) {
      // write may take fewer bytes than asked for, so each round goes on from done.
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) {
        updateFailure_ = OpenFailureCause();
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  // Keep the permissions of an existing file; a new one gets the usual 0666 & umask.
  if (ok) {
    // mkstemp creates the file for its owner alone; without this step the rename would leave the
    // settings file with those narrower permissions.
    struct stat old {};
    if (::stat(fileName_.c_str(), &old) == 0) {
      fchmod(fd, old.st_mode & 07777);
    } else {
      // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
      // mode becomes 0644.
      mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, 0666 & ~mask);
    }
  }
  // close can report a write error that shows up late, so it decides success as well. It runs even
  // after a failed write, to release the descriptor, and the test of ok then keeps the earlier
  // reason.
  if (::close(fd) != 0 && ok) {
    updateFailure_ = OpenFailureCause();
    ok = false;
  }
  if (ok && std::rename(tmp.c_str(), fileName_.c_str()) != 0) {
    updateFailure_ = OpenFailureCause();
    ok = false;
  }
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

void TMemIniFile::Rename(const std::string& fileName, bool reload) {
  // Without reload the sections and a recorded load failure stay, and the next UpdateFile works on
  // the new name.
  fileName_ = fileName;
  if (reload) LoadFromFile();
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  TMemIniFile::WriteString(section, key, value);
  // Tells about the latest change only. The change stays in memory when the write fails, so a
  // later successful write includes it.
  lastWriteOk_ = UpdateFile();
}

void TIniFile::EraseSection(const std::string& section) {
  TMemIniFile::EraseSection(section);
  lastWriteOk_ = UpdateFile();
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
  TMemIniFile::DeleteKey(section, key);
  lastWriteOk_ = UpdateFile();
}

void TIniFile::Clear() {
  TMemIniFile::Clear();
  lastWriteOk_ = UpdateFile();
}

void TIniFile::SetStrings(const std::vector<std::string>& lines) {
  TMemIniFile::SetStrings(lines);
  lastWriteOk_ = UpdateFile();
}
