#pragma once
// INI files held in memory: sections of key=value lines. Section and key
// names compare without regard to ASCII case and keep the spelling they were
// first written with. TMemIniFile reads its file once when created and writes
// it only on UpdateFile; TIniFile writes through after every change.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class TMemIniFile {
 public:
  // Reads the file when it exists; a missing file is an empty INI file. A
  // file whose read failed part way is held as far as it was read, and
  // UpdateFile then refuses to write over it (see LoadFailed).
  explicit TMemIniFile(std::string fileName);
  virtual ~TMemIniFile();
  TMemIniFile(const TMemIniFile&) = delete;
  TMemIniFile& operator=(const TMemIniFile&) = delete;

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(const std::string& section, const std::string& key, const std::string& fallback) const;
  // Decimal or hexadecimal ("$1F", "0x1F"); the default when the value does not convert.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t fallback) const;
  int64_t ReadInt64(const std::string& section, const std::string& key, int64_t fallback) const;
  // Fixed "." format.
  double ReadFloat(const std::string& section, const std::string& key, double fallback) const;
  // An integer (non-zero is True) or the words True/False in any case.
  bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;

  virtual void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int64_t value);
  void WriteFloat(const std::string& section, const std::string& key, double value);  // general format
  void WriteBool(const std::string& section, const std::string& key, bool value);     // "1" / "0"

  // Key names of a section in file order (empty when the section is missing).
  void ReadSection(const std::string& section, std::vector<std::string>& keys) const;
  // Section names in file order.
  void ReadSections(std::vector<std::string>& sections) const;
  // "key=value" lines of a section in file order.
  void ReadSectionValues(const std::string& section, std::vector<std::string>& lines) const;
  // Each key of a section with its value, in file order, without copies.
  void ForEachValue(const std::string& section,
                    const std::function<void(const std::string& key, const std::string& value)>& take) const;

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  virtual void EraseSection(const std::string& section);
  virtual void DeleteKey(const std::string& section, const std::string& key);
  virtual void Clear();

  // The whole content as INI text lines, and replacing it from such lines.
  void GetStrings(std::vector<std::string>& lines) const;
  virtual void SetStrings(const std::vector<std::string>& lines);

  // Writes the file (through a temporary file in the same folder, renamed over
  // the old one). False when it cannot be written; the old file then stays,
  // and UpdateFailure() says why.
  bool UpdateFile();
  // Why the last UpdateFile failed in the system's words ("Permission
  // denied", "it is a folder", ...); empty after one that succeeded.
  const std::string& UpdateFailure() const { return updateFailure_; }
  // The last load of the file failed in a read: the content is not all of
  // the file, and UpdateFile fails (UpdateFailure "it could not be read: ...")
  // rather than replace the file with it.
  bool LoadFailed() const { return !loadFailure_.empty(); }
  // Gives the object a new file name; with reload, reads that file.
  void Rename(const std::string& fileName, bool reload);

 protected:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    // Places of the entries by their key in lower case: a lookup costs the
    // same in a section of a million keys as in one of ten.
    std::unordered_map<std::string, size_t> places;
    Entry* Find(const std::string& key);
    const Entry* Find(const std::string& key) const;
    void Add(const std::string& key, const std::string& value);
    void Erase(const std::string& key);
  };
  Section* FindSection(const std::string& name);
  const Section* FindSection(const std::string& name) const;
  Section& AddSection(const std::string& name);
  void LoadFromFile();

  std::string fileName_;
  std::string updateFailure_;
  std::string loadFailure_;  // why the last load did not read the whole file
  // Sections live in a list so that pointers to them stay valid; their
  // places by lower-case name point into it.
  std::list<Section> sections_;
  std::unordered_map<std::string, std::list<Section>::iterator> sectionPlaces_;
};

// Writes the file after every change, like the system's own INI routines do.
// Write failures are visible through LastWriteOk().
class TIniFile : public TMemIniFile {
 public:
  explicit TIniFile(std::string fileName) : TMemIniFile(std::move(fileName)) {}
  void WriteString(const std::string& section, const std::string& key, const std::string& value) override;
  void EraseSection(const std::string& section) override;
  void DeleteKey(const std::string& section, const std::string& key) override;
  void Clear() override;
  void SetStrings(const std::vector<std::string>& lines) override;
  bool LastWriteOk() const { return lastWriteOk_; }

 private:
  bool lastWriteOk_ = true;
};
