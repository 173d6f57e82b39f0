#pragma once
// One CCS container of calculated signals: owns the signals and the
// conversions read from a file or added later, and reads the CCS document.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/TcsConversion.h"
#include "formats/TcsData.h"

class TCCSReader;
class TMemIniFile;
class TSaxMSXMLParser;
struct TXmlTag;

class TcsRoot {
 public:
  explicit TcsRoot(TCCSReader* reader);
  ~TcsRoot();
  TcsRoot(const TcsRoot&) = delete;
  TcsRoot& operator=(const TcsRoot&) = delete;

  TCCSReader* Reader;
  bool Selected = false;
  std::string FileName;
  std::string SourceFileName;
  std::string Version, ApplicationName, ApplicationVersion, Project, Description, Author, Organization;
  std::vector<std::unique_ptr<TcsConversion>> Conversions;
  std::vector<std::unique_ptr<TcsData>> Signals;
  bool OnFixedDrive = true;
  std::unique_ptr<TMemIniFile> Notes;
  bool NotesModified = false;
  std::string DisplayName;

  // Reads FileName. False when the document could not be read (the reasons
  // went to the error channel); the container is then left empty.
  bool LoadFromFile();
  void Clear();
  // Adds the signal unless one of the same name is here already; on success
  // the container owns it (signal is left empty), else the caller keeps it.
  bool AddSignal(std::unique_ptr<TcsData>& signal);
  TcsData* FindSignal(const std::string& name) const;
  TcsConversion* FindConversion(int32_t id) const;
  // Takes a conversion made in memory; the container owns it from now on.
  TcsConversion* AdoptConversion(std::unique_ptr<TcsConversion> conversion);
  void ResolveExternalSignals(bool allowLoadExternal);
  void SelectAll(bool value);
  void MarkSaved(bool saved);
  bool IsLocalCopy() const;
  bool UsesConversion(const TcsConversion* conversion) const;

 private:
  struct TLoadState;
  std::unique_ptr<TLoadState> load_;
  void OnElement(const TXmlTag& tag, int32_t line);
  void OnEndTag(const std::string& endTag);
  void CreateConversion();
  void CreateSignal();
};
