/*
 * Loads a DBC file, walks the messages and signals of its last project and collects a mark for
 * each signal whose MuxMarkOf is not zero.
 */
#include "tools/CUnitNXMuxImport.h"

#include "tools/DBCProcess.h"

std::vector<TMuxMark> MuxMarksOf(const TDBCProject& project) {
  std::vector<TMuxMark> marks;
  for (const auto& message : project.Messages) {
    const TCANMessage& m = *message.Object;
    for (const auto& signal : m.Signals) {
      const TCANSignal& s = *signal.Object;
      const uint8_t mark = MuxMarkOf(s.MuxKind, s.MuxValue);
      if (mark != 0) marks.push_back({uint16_t(m.ID & 0xFFFF), std::string(s.Name), mark});
    }
  }
  return marks;
}

bool ReadMuxMarks(const std::string& fileName, std::vector<TMuxMark>& marks) {
  marks.clear();
  TDBCProcess process;
  // An empty project list is refused here, so the last index taken below cannot be negative.
  if (!process.LoadFromFile(fileName, -1) || process.GetProjectCount() == 0) return false;
  marks = MuxMarksOf(*process.GetProject(process.GetProjectCount() - 1));
  return true;
}
