// Presence ping, node scan, reply bookkeeping, configuration mode of the
// selected module, the node-number warning and the duplicate-identifier check.
#include <algorithm>

#include "foundation/CUnitNXUtils.h"
#include "foundation/CommonFunc.h"
#include "moduletool/TModuleTool.h"
#include "moduletool/TPageHandlers.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"

namespace qdek::moduletool {

namespace {

// ScanDue reads the node number back out of this text, so a change of the layout has to keep that
// number extractable.
std::string nodeItemText(uint8_t node, uint32_t serial) {
  return IntToStr(node) + "\t\t\t\t   (S.N. 0x" + IntToHex(serial, 8) + ")";
}

// Slot s uses index s - 1 here, in kSlotGroups and in a node's Ids, so the three orders must
// change together. The digital outputs are slot 6, and CheckDuplicateIdsSteps writes them to the
// fixed index 5.
const uint8_t kSlotCommands[9] = {161, 163, 165, 167, 169, 193, 171, 173, 175};
// The group box that holds each slot's identifier combo.
const char* const kSlotGroups[9] = {"egbADC03",          "egbADC47", "egbTC03", "egbTC47", "egbDigitalInputs",
                                    "egbDigitalOutputs", "egbPIN1",  "egbPIN2", "egbPIN3"};

}  // namespace

// Run in place (aside false), the ping leaves the list silent until pingFinish turns it on again;
// run aside, the earlier state returns as soon as the broadcast has started.
TInterfaceManager::TBroadcast TModuleTool::pingStart(bool aside) {
  PrepareRequest(RequestId);
  // The ping's frames stay out of the status list (aside, the adapters'
  // echoes come on the other thread, which the list does not take).
  const bool said = status_.StatusMessagesOn();
  status_.SetStatusMessagesOn(false);
  auto ping = link_.StartBroadcast(cmd::Ping, Context, aside);
  if (aside) status_.SetStatusMessagesOn(said);
  return ping;
}

// Returns byte 2 of the chosen reply, or -1 when nothing answered or the selected node is not
// among the replies. Messages are on afterwards, whatever their state was before.
int TModuleTool::pingFinish(const TInterfaceManager::TBroadcast& ping) {
  status_.SetStatusMessagesOn(false);
  FPingRunning = true;
  int result = -1;
  const bool was = FMultiModule;
  if (link_.FinishBroadcast(ping, Replies)) {
    FMultiModule = Replies.size() > 1;
    // The shipped image is offered to a module alone on the bus only.
    if (FMultiModule) FOfferFirmwareUpdate = false;
    if (!FLoadingAll) NetworkGroupVisible = FMultiModule;
    // The selected node is looked up only if the previous ping also found several modules. On the
    // first ping that finds more than one, the first reply counts instead.
    if (was && FMultiModule) {
      const uint8_t node = SelectedNode();
      for (const auto& r : Replies)
        if (r[1] == node) result = r[2];
    } else {
      result = Replies.front()[2];
    }
    WindowCaption = "Q-Dek Cal v.2.23   " + NodeCaption() + FTitleSuffix;
  } else {
    // The module that answers next may be another one.
    FOfferFirmwareUpdate = true;
    status_.AddStatusMessage("", "", smNoReply, "NOT responding");
  }
  status_.SetStatusMessagesOn(true);
  FPingRunning = false;
  return result;
}

int TModuleTool::PingModules() {
  int result = -1;
  PingSteps(result, false).RunToEnd(nullptr);
  return result;
}

// The result is written through the reference after the broadcast ends, so the caller's variable
// must outlive the steps. With no replies the scan is skipped and its ping counter does not
// advance.
TSteps TModuleTool::PingSteps(int& result, bool aside) {
  const auto ping = pingStart(aside);
  while (!link_.BroadcastDone()) co_yield -AsideWaitMs;
  result = pingFinish(ping);
  if (Replies.empty()) co_return;
  // pingFinish has just turned the messages on, so they are silenced again for the scan's own
  // commands.
  status_.SetStatusMessagesOn(false);
  FPingRunning = true;
  TSteps scan = scanNodesSteps(aside);
  for (int pause = 0; scan.Step(pause);) co_yield pause;
  status_.SetStatusMessagesOn(true);
  FPingRunning = false;
}

void TModuleTool::ScanNodes() { scanNodesSteps(false).RunToEnd(nullptr); }

// The order matters: ScanSerials rebuilds Nodes and empties NodeItems, each pass then renumbers
// one module and appends its item, and ScanFinish sizes the tables from the complete lists.
TSteps TModuleTool::scanNodesSteps(bool aside) {
  if (!ScanDue() || !ScanSerials()) co_return;
  for (size_t i = 0; i < Nodes.size(); ++i) {
    ScanRenumber(i);
    if (aside) {
      // The window's messages of the pause are its own.
      FRenumbering = true;
      status_.SetStatusMessagesOn(true);
      co_yield 500;
      status_.SetStatusMessagesOn(false);
      FRenumbering = false;
    } else if (Sleep) {
      Sleep(500);
    }
    ScanRenumbered(i);
  }
  // Live measurement shows what the scan found in the status bar; a module
  // taking over the measurement is shown once it has taken over.
  if (!ScanFinish() && FLiveMeasurement && ScanStatusSteps) {
    TSteps status = ScanStatusSteps(aside);
    for (int pause = 0; status.Step(pause);) co_yield pause;
  }
}

// Only every sixth call compares anything; the others just count. A scan is due when the listed
// nodes and the replies do not match one to one.
bool TModuleTool::ScanDue() {
  if (++FPingCount < 6) return false;
  FPingCount = 0;
  bool scan = false;
  scanReselect_ = false;
  if (NodeItems.size() == Replies.size()) {
    for (const auto& item : NodeItems) {
      std::string text = item;
      const int32_t n = ExtractUnsignedInteger(text, false, true);
      const auto count = std::count_if(Replies.begin(), Replies.end(), [&](const TRxData& r) { return r[1] == n; });
      // Equal counts are not enough. With items 1, 2, 3 and replies from 1, 2, 2, node 2 is
      // counted twice and node 3 not at all, so a scan is due.
      if (count != 1) scan = true;
    }
  } else {
    scan = true;
    // A module that left while its curves run: the first node takes over.
    const uint8_t node = SelectedNode();
    scanReselect_ = FLiveMeasurement &&
                    std::none_of(Replies.begin(), Replies.end(), [&](const TRxData& r) { return r[1] == node; });
  }
  return scan;
}

// Returns false when nothing answers or when the same modules are still there, and in both cases
// Nodes and NodeItems stay as they were.
bool TModuleTool::ScanSerials() {
  SendCommandNoReply(cmd::SwitchModeGlobal, 0);
  if (!BroadcastCommand(cmd::InquireSerial)) return false;
  // A copy is kept because ScanRenumber needs these serial bytes later, after other commands have
  // been exchanged.
  scanSerials_ = Replies;
  auto serialOf = [](const TRxData& r) { return MakeLongWord(r[1], r[2], r[3], r[4]); };
  // Serials are compared as a set, so a different reply order does not cause renumbering: known A,
  // B and replies B, A count as unchanged.
  if (!Nodes.empty() && Nodes.size() == scanSerials_.size()) {
    const bool known = std::all_of(Nodes.begin(), Nodes.end(), [&](const TNodeInfo& n) {
      return std::any_of(scanSerials_.begin(), scanSerials_.end(),
                         [&](const TRxData& r) { return serialOf(r) == n.Serial; });
    });
    if (known) return false;
  }
  Nodes.resize(scanSerials_.size());
  NodeItems.clear();
  for (size_t i = 0; i < Nodes.size(); ++i) {
    Nodes[i].Serial = serialOf(scanSerials_[i]);
    // Numbers run from 1 in reply order, so node n sits at index n - 1. nodeValue and the
    // duplicate check index Nodes that way.
    Nodes[i].Node = static_cast<uint8_t>(i + 1);
  }
  return true;
}

// Selecting by serial number puts one module alone into configuration mode, so the new number
// reaches no other. It is stored only if the module accepted it; an index outside either list does
// nothing.
void TModuleTool::ScanRenumber(size_t index) {
  if (index >= Nodes.size() || index >= scanSerials_.size()) return;
  const TRxData& serial = scanSerials_[index];
  SendCommandNoReply(cmd::SwitchModeSelective, serial[1], serial[2], serial[3], serial[4]);
  if (ExecCommandData(cmd::ConfigureNodeId, Nodes[index].Node, 0, 0, 0, 0, 0, 0))
    SendCommandChecked(cmd::StoreConfiguration);
}

// Configuration mode is left before the next module is selected, otherwise two modules could take
// the same node number.
void TModuleTool::ScanRenumbered(size_t index) {
  if (index >= Nodes.size()) return;
  SendCommandNoReply(cmd::SwitchModeGlobal, 0);
  NodeItems.push_back(nodeItemText(Nodes[index].Node, Nodes[index].Serial));
}

bool TModuleTool::ScanFinish() {
  // Keeps the last selection where it still exists: index 3 with two items left becomes 1. With no
  // items it becomes -1, which the next line raises to 0.
  FLastNodeIndex = std::min(FLastNodeIndex, static_cast<int>(NodeItems.size()) - 1);
  NodeIndex = std::max(FLastNodeIndex, 0);
  // The table names of nodes new to the manager come from "ConvTables.ini";
  // the nodes it held keep what was assigned since the start, which no file
  // holds yet (and every node's names are written back at exit).
  const int held = ConvTables.HeldNodeCount();
  ConvTables.SetNodeCount(static_cast<int>(Nodes.size()));
  ConvTables.LoadTableNames(held);
  Scope.SetNodeCount(static_cast<int>(Nodes.size()));
  ConvTables.SetCurrentNode(NodeIndex);
  Scope.SetCurrentNode(NodeIndex);
  // Taken and cleared before the callback, so the request is handed over once. The returned value
  // also tells scanNodesSteps to leave out the status scan.
  const bool reselect = scanReselect_;
  scanReselect_ = false;
  if (OnNodesScanned) OnNodesScanned(reselect);
  return reselect;
}

// An index outside the list is ignored. FLastNodeIndex is set too, because ScanFinish restores the
// selection from it, and the tables and the scope must be on the new node before the channels
// reload.
void TModuleTool::SelectNodeIndex(int index) {
  if (index < 0 || index >= static_cast<int>(NodeItems.size())) return;
  NodeIndex = FLastNodeIndex = index;
  ConvTables.SetCurrentNode(index);
  Scope.SetCurrentNode(index);
  ReloadScopeChannels();
}

// Chooses the reply byte that holds the sender's node number: command 165 gives byte 7, command 91
// byte 5. Digital output replies are not matched by node, which is why the duplicate check asks
// for them node by node.
void TModuleTool::SetReplyNodeByte(uint8_t command) {
  if (command == cmd::DigOutInquire) {
    FReplyByNode = false;
    return;
  }
  FReplyByNode = FMultiModule;
  if (command == 0)
    FReplyNodeByte = 0;
  else if (command >= 90 && command <= 93)
    FReplyNodeByte = 5;
  else if (command >= 161 && command <= 175)
    FReplyNodeByte = 7;
  else
    FReplyNodeByte = 1;
}

// With several modules only the selected one is addressed, by its serial number; a selected number
// that is not in Nodes sends nothing. A single module is reached by the global switch.
void TModuleTool::EnterConfigurationMode() {
  PrepareRequest(RequestId);
  if (FMultiModule && !Nodes.empty()) {
    const uint8_t node = SelectedNode();
    for (const auto& n : Nodes) {
      if (n.Node != node) continue;
      uint8_t b0, b1, b2, b3;
      SplitLongWord(n.Serial, b0, b1, b2, b3);
      SendCommandNoReply(cmd::SwitchModeSelective, b0, b1, b2, b3);
    }
  } else {
    SendCommandNoReply(cmd::SwitchModeGlobal, 1);
  }
}

// Returns the index in Nodes, not the node number, or -1. If a serial number occurs twice, the
// last entry wins.
int TModuleTool::FindNodeBySerial(const std::string& text) const {
  std::string scan = text;
  const int32_t v = ExtractHexNumber(scan, false, true);
  int found = -1;
  for (size_t i = 0; i < Nodes.size(); ++i)
    if (v != NoNumber && Nodes[i].Serial == static_cast<uint32_t>(v)) found = static_cast<int>(i);
  return found;
}

// Each node number is reported once, since FMisprogrammedNodes remembers it; a repeat returns
// before it touches FCalibrating.
void TModuleTool::CheckNodeId(const TTraceFrameRec& frame) {
  const int n = frame.Data[4];
  if (std::find(FMisprogrammedNodes.begin(), FMisprogrammedNodes.end(), n) != FMisprogrammedNodes.end()) return;
  status_.AddStatusMessage("", "", smWarning, "Node ID " + IntToStr(n) + " is not correct programed!");
  FMisprogrammedNodes.push_back(n);
  FCalibrating = false;
}

// Node and slot both count from 1; anything outside the ranges gives 0.
uint32_t TModuleTool::nodeValue(int node, int slot) const {
  if (node < 1 || node > static_cast<int>(Nodes.size()) || slot < 1 || slot > 9) return 0;
  return Nodes[static_cast<size_t>(node - 1)].Ids[static_cast<size_t>(slot - 1)];
}

// Returns v itself when no other slot of any node holds it, so an unchanged result means no
// conflict. The slot being checked is left out, or every value would collide with itself.
uint32_t TModuleTool::findFreeId(uint32_t v, int slot, int node) const {
  // The search wraps past 1023 to 1 and never proposes 0: if 1023 is taken, 1 is tried next.
  const auto next = [](uint32_t x) { return x + 1 > 1023 ? 1u : x + 1; };
  const auto used = [&](uint32_t x) {
    for (const auto& n : Nodes)
      for (int s = 1; s <= 9; ++s)
        if (!(n.Node == node && s == slot) && n.Ids[static_cast<size_t>(s - 1)] == x) return true;
    return false;
  };
  if (!used(v)) return v;
  // A proposal is never an identifier the identifier combos refuse.
  do v = next(v);
  while (used(v) || IsIllegalCanId(v));
  return v;
}

bool TModuleTool::CheckDuplicateIds(bool moduleValuesOnly) {
  bool found = false;
  CheckDuplicateIdsSteps(moduleValuesOnly, &found).RunToEnd(Sleep);
  return found;
}

// Nodes serves as a working copy: it takes the identifiers read, then the proposals, and is
// restored at the end. With a single module the steps end at once and foundOut is not written.
TSteps TModuleTool::CheckDuplicateIdsSteps(bool moduleValuesOnly, bool* foundOut) {
  if (!FMultiModule) co_return;
  const int keptIndex = NodeIndex;
  const TNodeInfoArr keptNodes = Nodes;
  const TDateTime start = Clock ? Clock() : Now();
  status_.AddStatusMessage("", "", smInfo, "Checking for duplicated IDs ...");
  bool found = false;

  for (int slot = 1; slot <= 9; ++slot) {
    const uint8_t c = kSlotCommands[slot - 1];
    FApplyInquiry = false;
    if (c == cmd::DigOutInquire) {
      for (int i = 0; i < static_cast<int>(NodeItems.size()); ++i) {
        if (i > 0) co_yield 0;
        // Each node asked by its number: the window sees the selected node
        // while the reply is awaited.
        NodeIndex = i;
        const uint8_t node = SelectedNode();
        NodeIndex = keptIndex;
        FApplyInquiry = false;
        const bool answered = co_await InquireChannelGroupSteps(c, node);
        if (answered && node >= 1 && node <= Nodes.size())
          Nodes[node - 1u].Ids[5] = MakeLongWord(ReplyByte(1), ReplyByte(2), ReplyByte(3), ReplyByte(4));
      }
      co_yield 0;
      continue;
    }
    const bool answered = co_await InquireChannelGroupSteps(c);
    co_yield 0;
    if (!answered) continue;
    // Must precede the loop below, which finds each sender through FReplyNodeByte; for these
    // commands that is byte 7, while bytes 1 to 4 hold the identifier.
    SetReplyNodeByte(c);
    for (const auto& r : Replies)
      for (auto& n : Nodes)
        if (FReplyNodeByte < 8 && n.Node == r[FReplyNodeByte])
          n.Ids[static_cast<size_t>(slot - 1)] = MakeLongWord(r[1], r[2], r[3], r[4]);
  }
  FApplyInquiry = true;
  // The identifiers typed on the pages replace those read from the selected node, so edits not yet
  // in the module are checked too.
  if (!moduleValuesOnly) {
    const uint8_t node = SelectedNode();
    for (int slot = 1; slot <= 9 && node >= 1 && node <= Nodes.size(); ++slot) {
      // Groups has no entry for slot 6, so later slots move down by one: slot 5 uses Groups[4],
      // slot 7 uses Groups[5].
      const std::string& text =
          slot == 6 ? Pages.DigitOutIdText : Pages.Groups[static_cast<size_t>(slot <= 5 ? slot - 1 : slot - 2)].IdText;
      std::string scan = text;
      const int32_t v = ExtractHexNumber(scan, false, false);
      if (v != NoNumber) Nodes[node - 1u].Ids[static_cast<size_t>(slot - 1)] = static_cast<uint32_t>(v);
    }
  }

  for (int i = 0; i < static_cast<int>(NodeItems.size()); ++i) {
    NodeIndex = i;
    const int node = SelectedNode();
    bool headerDone = false;
    for (int slot = 1; slot <= 9; ++slot) {
      const uint32_t v = nodeValue(node, slot);
      // The first holder in list order gets the proposal. If nodes 1 and 2 both hold 0x10, node 1
      // is offered the next free value and node 2 then keeps 0x10 without a line.
      const uint32_t a = findFreeId(v, slot, node);
      if (a == v) continue;
      if (!found) {
        DuplicateReport.clear();
        DuplicateReport.push_back("\t\t\tDuplicate ID report");
        DuplicateReport.push_back("");
        DuplicateReport.push_back("Date / Time : " + FormatDateTime("dd-mm-yyyy", start) + " / " +
                                  FormatDateTime("hh:nn:ss", start));
        DuplicateReport.push_back("Q-Dek count : " + IntToStr(static_cast<int64_t>(Nodes.size())));
        for (const auto& n : Nodes) {
          std::string line = "S.N. " + IntToStr(n.Node);
          line.resize(std::max<size_t>(line.size(), 12), ' ');
          DuplicateReport.push_back(line + ": 0x" + IntToHex(n.Serial, 8));
        }
        DuplicateReport.push_back("");
        found = true;
      }
      if (!headerDone) {
        DuplicateReport.push_back("");
        DuplicateReport.push_back("S.N.        : 0x" + IntToHex(Nodes[static_cast<size_t>(node - 1)].Serial, 8));
        headerDone = true;
      }
      std::string caption = "'" + Trim(GroupBoxCaption(kSlotGroups[slot - 1])) + "'";
      caption.resize(std::max<size_t>(caption.size(), 25), ' ');
      DuplicateReport.push_back(caption + " CAN ID 0x" + IntToHex(v, 1) + " can be changed to 0x" + IntToHex(a, 1));
      // Recorded at once, so later slots see the old value as released and the proposed one as
      // taken.
      Nodes[static_cast<size_t>(node - 1)].Ids[static_cast<size_t>(slot - 1)] = a;
    }
  }
  // The user's node is selected again before the report shows: shown by the
  // window itself, it holds the window while its timers run.
  NodeIndex = keptIndex;
  // The proposals live on only in DuplicateReport; no module is written.
  Nodes = keptNodes;
  if (found && !ReportFolder.empty()) {
    // The folder is joined as it stands, so it must end with a separator. The name holds only the
    // date, so reports of one day share a file.
    const std::string file = ReportFolder + "Duplicate_ID_" + FormatDateTime("dd-mm-yy", start) + ".txt";
    // A report that cannot be written is not lost without a word.
    if (!SaveTextLines(file, DuplicateReport))
      MessageDlg("File '" + file + "' cannot be written.", mtError, {mbOK});
    else if (OpenDocument)
      OpenDocument(file);
  }
  if (!found) status_.AddStatusMessage("", "", smInfo, "No duplicated IDs found.");
  if (foundOut) *foundOut = found;
}

}  // namespace qdek::moduletool
