// Walks of a recording for what the viewer and the converter ask of it beyond
// signal values: diagnostic trouble codes, chosen message kinds, message
// identifiers, signals added from a CAN database, and the debug dump.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "foundation/CUnitNXFileManipulator.h"
#include "platform/FileLimits.h"
#include "platform/FixedFormats.h"
#include "recording/TyvdBlockWalker.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignalSet.h"
#include "recording/YvdHelpers.h"
#include "recording/YvdReport.h"

// ---- diagnostic trouble codes ----

void TyvdRoot::EndDtcResponse() {
  // The service nibble picks the item layout: where the items start in the first frame and how
  // many bytes each one takes. Offset 3 and size 2 hold where a case sets nothing else, and with a
  // size above 2 the third byte is a status. A service without a case here leaves no time point at
  // all.
  uint8_t kind = 0, offset = 3, size = 2;
  switch (dtcParser_.service) {
    case 0x10:
    case 0x20:
      kind = 24;
      size = 3;
      break;
    case 0x60:
    case 0x70:
    case 0x80:
      kind = 25;
      offset = 4;
      size = 4;
      break;
    case 0xA0:
      kind = 3;
      break;
    case 0xB0:
      kind = 7;
      break;
    case 0xC0:
      kind = 10;
      break;
    default:
      return;
  }
  TyvdDtcTimePoint point;
  point.tab = dtcParser_.startTab;
  point.responseHandle = static_cast<uint16_t>(0xFA00 + dtcParser_.service);
  point.address = dtcParser_.responseAddress;
  point.kind = kind;
  point.time = dtcParser_.startTime;
  // Tab starts count in days and the point's time in milliseconds, so 43200000 ms adds 0.5. A tab
  // number past the end of the list leaves dateTime as constructed.
  if (point.tab < tabs.size()) point.dateTime = tabs[point.tab].start + point.time / 86400000.0;
  point.text = yvd::GetDiagnosticModeText(kind);
  // The payload: the first frame from the item offset (past its length byte
  // when more frames follow), then bytes 1 to 7 of every further frame.
  const std::vector<uint8_t>& b = dtcParser_.response;
  std::vector<uint8_t> payload;
  // With offset 3, a lone frame gives its bytes 3 to 7, five in all, while two frames give bytes 4
  // to 7 of the first and seven of the second, eleven in all. A response shorter than one frame
  // has no payload but still leaves a point without items.
  if (b.size() >= 8) {
    const size_t from = b.size() > 8 ? offset + 1u : offset;
    payload.insert(payload.end(), b.begin() + std::min<size_t>(from, 8), b.begin() + 8);
    for (size_t f = 8; f + 8 <= b.size(); f += 8) payload.insert(payload.end(), b.begin() + f + 1, b.begin() + f + 8);
  }
  // Items are taken whole: eleven bytes at size 2 make five items, and the odd byte is dropped.
  for (size_t at = 0; at + size <= payload.size(); at += size) {
    // An item whose two code bytes are both zero is skipped, whatever its status byte holds.
    if (payload[at] == 0 && payload[at + 1] == 0) continue;
    TyvdDtcItem item;
    item.code = static_cast<uint16_t>(payload[at] << 8 | payload[at + 1]);
    item.hasStatus = size > 2;
    if (item.hasStatus) item.status = payload[at + 2];
    point.items.push_back(item);
  }
  dtcTimePoints.push_back(std::move(point));
  // Raised after the point is stored, so the handler gets the addresses of the items kept in
  // dtcTimePoints, not of locals about to go.
  if (links.events && links.events->OnYvdReadDTCItem)
    for (auto& item : dtcTimePoints.back().items) links.events->OnYvdReadDTCItem(&item);
}

// Collects response frames one message at a time. A response is closed by the first frame that
// does not continue it, so messages must come in recording order, and the last response of a walk
// stays open until ReadDtcTimePoints pushes it out.
void TyvdRoot::ParseDtcMessage(uint16_t tab, uint16_t handle, uint32_t time, const uint8_t* data) {
  const uint8_t low = handle & 0xFF, high = handle >> 8;
  auto& p = dtcParser_;
  if ((low & 0xF0) == 0xE0) {
    // The handle's low byte carries the top digit of the address: 0x12E7 swaps to 0xE712 and gives
    // 0x712. It is kept apart from responseAddress, so an address that arrives ahead of the next
    // response does not change the one still being collected.
    p.address = yvd::SwapWordBytes(handle) & 0x0FFF;
    return;
  }
  if (low != 0xFA) return;
  const uint8_t service = high & 0xF0, sequence = high & 0x0F;
  // Frame numbers run from 0 to 15 and then go on from 1, because 0 marks the start of a response.
  const bool continues =
      service == p.service && (sequence == p.lastSequence + 1 || (sequence == 1 && p.lastSequence == 15));
  if (p.service != 0 && !continues) {
    // Must run before the fields below are overwritten, because it reads the service, start and
    // address of the response it closes.
    EndDtcResponse();
    p.response.assign(8, 0);
  } else {
    p.response.resize(p.response.size() + 8, 0);
  }
  // A length of 3 followed by 0x7F is a negative response of the diagnostic protocol. Its eight
  // bytes are taken back, but its service and sequence are still noted, so the next frame is
  // judged against them.
  if (data[0] == 0x03 && data[1] == 0x7F)
    p.response.resize(p.response.size() - 8);
  else
    std::memcpy(p.response.data() + p.response.size() - 8, data, 8);
  p.service = service;
  p.lastSequence = sequence;
  p.responseAddress = p.address;
  // The response is dated by its frame 0; later frames leave the start alone.
  if (sequence == 0) {
    p.startTime = time;
    p.startTab = tab;
  }
}

// Fills dtcTimePoints once and keeps the result; force reads the recording again. Times count from
// the first time stamp of the tab the message lies in.
void TyvdRoot::ReadDtcTimePoints(bool force) {
  if (dtcScanDone_ && !force) return;
  dtcTimePoints.clear();
  dtcParser_ = TyvdDtcParser{};
  // The first tab header brings this to 0 by unsigned wrap-around, 65535 + 1.
  uint16_t tab = 65535;
  uint32_t firstStamp = 0;
  const bool walked = WalkCachedBlocks(
      0, INT64_MAX,
      [&](const uint8_t* m) {
        ParseDtcMessage(tab, yvd::GetLE16(m), yvd::GetBE32(m + 2) - firstStamp, m + 6);
        return true;
      },
      [&](int64_t, const uint8_t* b, uint32_t) {
        if (b[0] == 0xC0) {
          ++tab;
          firstStamp = tab < tabs.size() ? tabs[tab].firstTimeStamp : 0;
        }
        return true;
      },
      true);
  if (!walked) {
    // Time points of part of the data are not kept as all there are.
    ReportReadFailure();
    return;
  }
  // A response at the end of the data has no following frame to close it. Handle 0x00FA carries
  // service 0, which cannot continue an open response, so this frame makes ParseDtcMessage call
  // EndDtcResponse.
  if (dtcParser_.service != 0) {
    static const uint8_t none[8] = {};
    ParseDtcMessage(tab, 0x00FA, 0, none);
  }
  dtcScanDone_ = true;
}

// ---- walks of one tab straight from the working file ----

bool TyvdRoot::WalkTabDirect(int tab, const std::function<bool(const uint8_t*, uint32_t, int)>& fn) {
  // A negative tab walks the whole recording. The callback gets the message, its time since the
  // tab's first stamp and the tab's number, and ends the walk by returning false. An unknown tab
  // or a file that cannot be opened gives false without a call.
  if (tab >= 0 && size_t(tab) >= tabs.size()) return false;
  int fd = ::open(channel_.FileName().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const int64_t first = tab < 0 ? 0 : tabs[tab].firstBlock;
  // One less than the tab to come, since the tab's own header block raises it: for tab 2 it starts
  // at 1 and is 2 when the first message arrives.
  int current = tab < 0 ? -1 : tab - 1;
  uint32_t firstStamp = 0;
  TyvdBlockWalker walker(fd, GetDataOffset(), 5 << 20);
  const bool ok = walker.Walk(
      first, -1,
      [&](int64_t block, const uint8_t* b, uint32_t) {
        if (b[0] != 0xC0) return true;
        // A header past the first block opens the next tab, which ends a walk asked for one tab.
        if (tab >= 0 && block > first) return false;
        ++current;
        firstStamp = size_t(current) < tabs.size() ? tabs[current].firstTimeStamp : 0;
        return true;
      },
      [&](const uint8_t* m) { return fn(m, yvd::GetBE32(m + 2) - firstStamp, current); });
  // The walker reads through its own file descriptor, so its bytes are added to the shared count
  // here.
  if (links.blocks) links.blocks->AddBytesRead(walker.BytesRead());
  ::close(fd);
  return ok;
}

// Raises OnYvdReadSpecificItem for the messages of one tab that pass the filter for kind, 0 to 8;
// a larger kind does nothing. The handler gets the handle, the data bytes and the time within the
// tab.
void TyvdRoot::ReadSpecificItems(uint16_t tab, uint8_t kind) {
  if (!links.events || !links.events->OnYvdReadSpecificItem || kind > 8) return;
  // A handler may clear the event to end the walk; the copy keeps the one
  // running alive meanwhile.
  const auto handler = links.events->OnYvdReadSpecificItem;
  const uint16_t gps = gpsPositionHandle;
  std::unordered_set<uint16_t> known;
  for (const auto& i : identifiers) known.insert(i.handle);
  auto passes = [&](uint16_t h) {
    // Clearing bits 8 and 9 folds the four GPS handles onto the position handle, and those bits
    // then tell them apart. With a position handle of 0x10F0, handle 0x12F0 folds to 0x10F0 and
    // its 0x200 passes kind 4 but not kinds 2, 3 and 5.
    const bool isGps = gps != 0 && gps == (h & 0xFCFF);
    const uint8_t low = h & 0xFF;
    switch (kind) {
      case 0:
        return true;
      case 1:
        return isGps;
      case 2:
        return isGps && (h & 0x300) == 0;
      case 3:
        return isGps && (h & 0x300) == 0x100;
      case 4:
        return isGps && (h & 0x300) == 0x200;
      case 5:
        return isGps && (h & 0x300) == 0x300;
      case 6:
        // True for low bytes 0xE0 to 0xFF, whatever the high byte.
        return (h & 0xE0) == 0xE0;
      case 7:
        return low == 0xFB;
      default:
        // Kind 8 takes the handles that stand for an identifier: a low byte of 1 to 15 holds it in
        // the handle itself, and other handles must be listed in identifiers.
        return (low >= 1 && low <= 15) || known.count(h) != 0;
    }
  };
  WalkTabDirect(tab, [&](const uint8_t* m, uint32_t time, int) {
    // Empty slots are no messages, whatever the kind asked for.
    const uint16_t h = yvd::GetLE16(m);
    if (h == 0 || !passes(h)) return true;
    handler(h, m + 6, time);
    return static_cast<bool>(links.events->OnYvdReadSpecificItem);
  });
}

// Adds the identifiers met in the tab, or in the whole recording for a negative tab, in order of
// first appearance. Those already listed are not repeated, so it can run for one tab after
// another.
void TyvdRoot::CollectMessageIdentifiers(int tab) {
  std::unordered_set<uint32_t> known(identifierList.begin(), identifierList.end());
  std::unordered_map<uint16_t, uint32_t> table;
  // Filled from back to front, so that of several entries with the same handle the first one in
  // identifiers wins.
  for (auto it = identifiers.rbegin(); it != identifiers.rend(); ++it) table[it->handle] = it->identifier;
  WalkTabDirect(tab, [&](const uint8_t* m, uint32_t, int) {
    const uint16_t h = yvd::GetLE16(m);
    if (h == 0) return true;
    uint32_t identifier;
    const uint8_t low = h & 0xFF;
    // Such a handle is the identifier with its bytes swapped: 0x2301 gives 0x0123. Other handles
    // need the table, and those missing from it are passed over.
    if (low >= 1 && low <= 15)
      identifier = yvd::SwapWordBytes(h);
    else if (auto it = table.find(h); it != table.end())
      identifier = it->second;
    else
      return true;
    if (known.insert(identifier).second) identifierList.push_back(identifier);
    return true;
  });
}

// ---- signals from a CAN database ----

std::unique_ptr<TyvdSignalSet> TyvdRoot::ImportDbcSignals(const Tmonitor_remote_list_struct& list) {
  // Merges the messages and items of the list into the recording's virtual module and makes a
  // signal for each item new to it. The returned set holds the new signals and those already there
  // under the same name; it is null when there are none.
  Tmodule_struct& module = yvs->GetVirtualModule();
  Tmonitor_remote_list_struct& own = module.daq.daq_in.can_monitor.message_list;
  // An empty own list takes over the head fields of the incoming one. The entries are left out,
  // since the loop below adds them one by one with handles of this recording.
  if (own.entries.empty()) {
    own = list;
    own.entries.clear();
  }
  const std::string moduleName = TrimYvsText(CharsToString(module.module_name));
  std::unique_ptr<TyvdSignalSet> set;
  bool appended = false;
  auto take = [&](TyvdSignal* s) {
    if (!s) return;
    if (!set) set = std::make_unique<TyvdSignalSet>(links.blocks, links.events);
    set->Add(s);
  };
  for (const Tcore_monitor_struct& incoming : list.entries) {
    const uint32_t identifier = GetHandleOfIdentifier(incoming.identifier);
    size_t e = 0;
    while (e < own.entries.size() && own.entries[e].identifier != identifier) ++e;
    if (e == own.entries.size()) {
      Tcore_monitor_struct copy = incoming;
      copy.identifier = identifier;
      copy.items.clear();
      copy.item_count = 0;
      own.entries.push_back(std::move(copy));
      own.count = static_cast<uint8_t>(own.entries.size());
    }
    for (const Tcore_daq_item_struct& it : incoming.items) {
      Tcore_monitor_struct& entry = own.entries[e];
      // Within a message an item is known by its name, so importing the same database twice finds
      // the signals of the first import instead of doubling them.
      auto known = std::find_if(entry.items.begin(), entry.items.end(),
                                [&](const Tcore_daq_item_struct& x) { return x.info.name == it.info.name; });
      if (known != entry.items.end()) {
        take(FindSignalByHandle(known->handle));
        continue;
      }
      const uint16_t handle = GetFreeHandle();
      entry.items.push_back(it);
      entry.items.back().handle = handle;
      entry.item_count = static_cast<uint8_t>(entry.items.size());
      appended = true;
      auto s = std::make_unique<TyvdSignalCanMonitor>(&links, this);
      // A message the recording knows by its whole identifier is read under
      // its own handle (the low 16 bits of an extended identifier name no
      // message); an identifier the recording does not know is a raw frame's
      // handle.
      const auto byIdentifier = std::find_if(identifiers.begin(), identifiers.end(),
                                             [&](const auto& i) { return i.identifier == incoming.identifier; });
      uint16_t messageHandle =
          byIdentifier != identifiers.end() ? byIdentifier->handle : GetHandleOfIdentifier(entry.handle);
      // A handle that comes back unchanged is swapped into the byte order of recorded handles:
      // 0x0123 becomes 0x2301.
      if (byIdentifier == identifiers.end() && messageHandle == entry.handle)
        messageHandle = yvd::SwapWordBytes(messageHandle);
      // Handle and busType go in before LoadItem: without a DAQ entry it files the signal under
      // this handle, and it passes busType on when it registers the identifier.
      s->SetMessageHandle(messageHandle);
      s->busType = yvdbtDBC;
      s->SetBus("DBC Signals");
      s->SetModule(moduleName);
      s->SetProtocol("DBC");
      s->LoadItem(own, static_cast<int>(e), static_cast<int>(entry.items.size() - 1));
      s->itemHandle = handle;
      // The set takes the plain pointer first, because s is empty once the root's list has taken
      // ownership.
      take(s.get());
      signals.push_back(std::move(s));
    }
  }
  if (appended) {
    // Appending may have moved the items: point every signal of the list at
    // its records again.
    for (auto& entry : own.entries)
      for (auto& it : entry.items)
        if (auto* s = dynamic_cast<TyvdSignalCanMonitor*>(FindSignalByHandle(it.handle))) {
          s->item = &it;
          s->info = &it.info;
          s->entry = &entry;
        }
    // Multiplexed signals among them read only their switch's frames.
    LinkMultiplexedSignals();
    BuildTabPointInfo();
  }
  return set;
}

// ---- debug dump ----

namespace {

// The three texts are eight characters wide each, so the columns of the blocks file line up.
const char* OrderText(uint32_t value, uint32_t previous) {
  return value == previous ? "(Same  )" : value > previous ? "(HIGHER)" : "(lower )";
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

// Writes three text files: the slots of each block, one summary line for each block, and the
// position messages with their coordinates. Returns false when a file cannot be created, a write
// or close fails, or reading the recording fails.
bool TyvdRoot::SaveDebugDump(const std::string& dumpName) {
  TnxCacheFileProcessor dump, blocks, gps;
  for (auto* f : {&dump, &blocks, &gps}) f->SetCacheSize(1 << 20);
  if (!dump.CreateFile(dumpName) || !blocks.CreateFile(ChangeFileExt(dumpName, "-blocks.txt")) ||
      !gps.CreateFile(ChangeFileExt(dumpName, "-gps.txt")))
    return false;
  int tab = -1;
  int64_t blockInTab = 0;
  uint32_t previousFirst = 0, previousLowest = 0, previousHighest = 0;
  uint8_t buffer[512], carried[14];
  bool ok = true, readFailed = false;
  for (int64_t block = 0;; ++block) {
    const uint32_t n = ReadBlock(carried, buffer, block);
    readFailed = channel_.ReadFailed();
    if (n == 0 || readFailed) break;
    std::string headerBytes;
    std::string text;
    if (buffer[0] == 0xC0) {
      ++tab;
      blockInTab = 0;
      headerBytes = Hex(buffer + 1, 8);
      text = "Tab #" + std::to_string(tab) + "\r\n" + "Block #" + std::to_string(blockInTab) + "\r\n" +
             "Header bytes: " + headerBytes + "\r\n";
    } else {
      ++blockInTab;
      headerBytes = Hex(buffer, 8);
      // The 28 spaces put the ninth byte under the eighth: the label takes 14 characters and seven
      // bytes take another 14.
      text = "Block #" + std::to_string(blockInTab) + "\r\n" + "Header bytes: " + headerBytes + "\r\n" +
             std::string(28, ' ') + Hex(buffer + 8, 1) + "\r\n";
    }
    const int slots = TyvdBlockWalker::SlotCount(n);
    uint32_t lowest = 0, highest = 0;
    for (int s = 0; s < slots; ++s) {
      // The last slot may reach past the block's bytes.
      uint8_t m[14] = {};
      const size_t at = 9 + 14 * size_t(s);
      // Slot 35 starts at 9 + 490 = 499 and has 13 bytes in the buffer; the missing one stays zero
      // from the initialiser.
      std::memcpy(m, buffer + at, std::min<size_t>(14, 512 - at));
      const uint16_t handle = yvd::GetLE16(m);
      const uint32_t stamp = yvd::GetBE32(m + 2);
      // The first slot seeds both values; a minimum started from 0 would stay 0.
      lowest = s == 0 ? stamp : std::min(lowest, stamp);
      highest = s == 0 ? stamp : std::max(highest, stamp);
      // The handle's two bytes as they lie in the slot.
      std::string line = Hex(m, 2) + " " + IntToHex(stamp, 8) + " " + Hex(m + 6, 8);
      // The last slot's final byte lies in the next block.
      if (s == slots - 1 && 9 + 14 * size_t(s) + 14 > n) line.replace(line.size() - 2, 2, "  ");
      text += line + "\r\n";
      if (gpsPositionHandle != 0 && handle == gpsPositionHandle) {
        double lat = 0, lng = 0;
        yvd::DecodeLatitude(m + 6, lat);
        yvd::DecodeLongitude(m + 6, lng);
        // The write stands before the test of ok, so later lines are still written after one has
        // failed. The writes and closes below keep to the same order.
        ok = gps.WriteString(line + " " + FormatFloat("0.000000", lat) + "," + FormatFloat("0.000000", lng) + "\r\n") &&
             ok;
      }
    }
    // The first slot begins at byte 9 and its time stamp two bytes further on.
    const uint32_t first = slots > 0 ? yvd::GetBE32(buffer + 11) : 0;
    ok = dump.WriteString(text) && ok;
    // Each stamp is set against that of the block before, which shows where time runs backwards;
    // the first block is compared with 0.
    ok = blocks.WriteString("Tab #" + std::to_string(tab) + " Block #" + std::to_string(blockInTab) +
                            " Header bytes: " + headerBytes + " FirstTS: " + IntToHex(first, 8) + " " +
                            OrderText(first, previousFirst) + " LowestTS: " + IntToHex(lowest, 8) +
                            " HighestTS: " + IntToHex(highest, 8) + " " + OrderText(lowest, previousLowest) + " " +
                            OrderText(highest, previousHighest) + "\r\n") &&
         ok;
    previousFirst = first;
    previousLowest = lowest;
    previousHighest = highest;
  }
  for (auto* f : {&dump, &blocks, &gps}) ok = f->Close() && ok;
  // A dump a failed read cut short is no dump of the recording.
  if (readFailed) {
    ReportReadFailure();
    return false;
  }
  if (!ok) yvd::ReportError(WithWriteFailureCause("File " + dumpName + " cannot be written completely."));
  return ok;
}
