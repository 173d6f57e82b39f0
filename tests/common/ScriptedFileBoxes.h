#pragma once
// Answers every file box the code under test shows with `answer`, keeping
// what each box asked for; the earlier answerer is back when it goes, also
// when an assertion leaves the test early.
#include <string>
#include <vector>

#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/Files.h"

namespace qdektest {

struct ScriptedFileBoxes {
  std::vector<TFileChoice> asked;
  std::string answer;

  ScriptedFileBoxes()
      : previous_(SetFileChoiceHandler([this](TFileChoice& choice) {
          asked.push_back(choice);
          choice.FileName = answer;
          return true;
        })) {}
  ~ScriptedFileBoxes() { SetFileChoiceHandler(previous_); }
  ScriptedFileBoxes(const ScriptedFileBoxes&) = delete;
  ScriptedFileBoxes& operator=(const ScriptedFileBoxes&) = delete;

 private:
  TFileChoiceHandler previous_;
};

// Answers every file box with the file it proposes (its name in its folder),
// keeping what each box asked for; the earlier answerer is back when it goes.
struct ProposedFileBoxes {
  std::vector<TFileChoice> asked;

  ProposedFileBoxes()
      : previous_(SetFileChoiceHandler([this](TFileChoice& choice) {
          asked.push_back(choice);
          if (!choice.Folder.empty() && ExtractFilePath(choice.FileName).empty())
            choice.FileName = IncludeTrailingPathDelimiter(choice.Folder) + choice.FileName;
          return !choice.FileName.empty();
        })) {}
  ~ProposedFileBoxes() { SetFileChoiceHandler(previous_); }
  ProposedFileBoxes(const ProposedFileBoxes&) = delete;
  ProposedFileBoxes& operator=(const ProposedFileBoxes&) = delete;

 private:
  TFileChoiceHandler previous_;
};

}  // namespace qdektest
