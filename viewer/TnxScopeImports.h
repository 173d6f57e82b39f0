#pragma once
// What the scope does with DBC definitions for its tab-mode recording: new
// CAN monitor signals made from a monitor list, and multiplexer marks laid on
// the recording's existing CAN monitor signals. Reading the DBC file and the
// dialogs belong to the signal tools above; this works on what they built.
#include <cstdint>
#include <string>
#include <vector>

class TnxScope;
class TyvdRoot;
struct Tmonitor_remote_list_struct;

// One multiplexer mark from a DBC file: the low 16 bits of the message's
// identifier, the signal's name and its mark (1 for the multiplexer switch,
// 128 + the multiplex value, 0 to 127, for a multiplexed signal).
struct TMuxMark {
  uint16_t Identifier = 0;
  std::string Name;
  uint8_t Mark = 0;
  bool operator==(const TMuxMark&) const = default;
};

// The mark of a DBC signal by its multiplex kind (0 plain, 1 switch "M",
// 2 multiplexed "m<n>") and value; 0 for a plain signal and for a multiplex
// value the mark cannot hold (see MuxMarkHolds).
uint8_t MuxMarkOf(uint8_t muxKind, int32_t muxValue);

// False for a multiplexed signal whose value lies outside 0 to 127: the mark
// keeps seven bits of it, another value would pick another selector's frames.
bool MuxMarkHolds(uint8_t muxKind, int32_t muxValue);

// Marks every CAN monitor signal of the recording whose message identifier
// has these low 16 bits (not 0) and whose name is exactly `name`; true when
// at least one was marked.
bool AssignMultiplexInfo(TyvdRoot& root, uint16_t identifier, const std::string& name, uint8_t mark);

class TnxScopeImports {
 public:
  explicit TnxScopeImports(TnxScope& scope) : scope_(scope) {}

  // The recording the imports work on: the scope's tab-mode recording.
  TyvdRoot* Recording() const;
  // The recording makes signals for the list and the scope shows them;
  // false when the recording returns none.
  bool ImportSignals(const Tmonitor_remote_list_struct& list);
  // Lays the marks on the recording's signals; when any took one, links the
  // multiplexed signals to their switch, rebuilds the recording's per-tab
  // statistics and reads the current tab's window again. False when no
  // signal was marked: nothing changes then, and nothing is said.
  bool ImportMux(const std::vector<TMuxMark>& marks);

 private:
  TnxScope& scope_;
};
