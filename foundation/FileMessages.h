#pragma once
// Messages about a file name it. A reader's error or warning about the file it
// reads puts the file's name without its folder, in double quotes, before its
// own text ("\"run7.yvd\": DAQ block cannot be read."), as the MDF reader names
// the file of a damaged data group; the text itself stays as it is.
#include <string>

// The text as a message about the file; a text that names the file already
// (by its name without folder) stays as it is.
std::string FileMessage(const std::string& fileName, const std::string& text);

// Lives for the length of a reader's call on one file (an open, an import):
// every error and warning text that the calling thread sends to the channels
// of nxUtils meanwhile is a message about that file. The parts a reader reads
// through (block readers, the file layer, parsers) report their fixed texts
// and need not know the file. Scopes nest; the outermost names the file, so a
// reader that opens its own working copy of a file on the way still names
// the file it was given.
class TFileMessageScope {
 public:
  explicit TFileMessageScope(const std::string& fileName);
  ~TFileMessageScope();
  TFileMessageScope(const TFileMessageScope&) = delete;
  TFileMessageScope& operator=(const TFileMessageScope&) = delete;

 private:
  bool outermost_;
};

// The text as the channels pass it on: a message about the file of this
// thread's outermost scope, or the text itself outside any scope.
std::string InScopeFile(const std::string& text);
