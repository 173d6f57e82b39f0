#pragma once
// Answers every file box the code under test shows with `answer`, keeping
// what each box asked for; the earlier answerer is back when it goes, also
// when an assertion leaves the test early.
#include <string>
#include <vector>

#include "foundation/gui/CUnitNXFileChoice.h"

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

}  // namespace qdektest
