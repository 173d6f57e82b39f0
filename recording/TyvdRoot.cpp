/*
 * Opens a recording and answers questions about its signals, tabs and statistics. The header
 * blocks are read one after another, since each starts where the lengths before it end, and their
 * sum is the data offset that block reads rely on. Signals are then built from the vehicle
 * structure and the DAQ table, and the data go to the indexing pass, to the gap search or straight
 * into use. Either pass may replace this object, so nothing of it may be touched after handing it
 * over. Statistics need both the signals and the tabs of the block index.
 */
#include "recording/TyvdRoot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "recording/TyvdBlockIndex.h"
#include "recording/TyvdBlockWalker.h"
#include "recording/TyvdStatisticsBuilder.h"
#include "recording/TyvdStatisticsTap.h"
#include "recording/YvdHelpers.h"
#include "recording/YvdReport.h"

TyvdRoot::TyvdRoot(TYVDReader* owner, const TyvdReaderLinks& readerLinks)
    : reader(owner), links(readerLinks), channel_(links.options ? links.options->CacheSize : 5120) {
  // 0 means no position handle is known yet; BuildSignals then takes it from the DAQ table. With
  // the option set, the fixed handle is in place before the signals are built.
  gpsPositionHandle = links.options && links.options->UseFixedGPSHandle ? 0xE0FF : 0;
}

// The map scripts are files that live as long as their tabs, so they go with the recording. A
// negative index handle means none is open.
TyvdRoot::~TyvdRoot() {
  for (const auto& t : tabs)
    if (!t.gpsMapScript.empty()) DeleteFile(t.gpsMapScript);
  if (indexReadHandle >= 0) ::close(indexReadHandle);
}

// Replaces the extension by the suffix: "/data/trip.yvd" with " debug[daq].txt" gives "/data/trip
// debug[daq].txt". A dot in a folder name is no extension, so "/data/run.1/trip" keeps its whole
// name.
std::string TyvdRoot::SideName(const std::string& suffix) const {
  std::string name = channel_.FileName().empty() ? workingFileName : channel_.FileName();
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  return name + suffix;
}

// Reads the chain of blocks ahead of the data and leaves GetDataOffset usable. Rings are put in
// order here only if `rotateRings` is set, because that writes to the file. A false result with
// wantsWorkingCopy set asks for a copy and is not reported as an error.
bool TyvdRoot::ReadHeaderBlocks(bool rotateRings) {
  yvs = std::make_unique<TyvdYVS>(&channel_, this);
  channel_.Seek(true, 0);
  if (!yvs->Read()) {
    yvd::ReportError("Vehicle structure block cannot be read.");
    return false;
  }
  daq = std::make_unique<TyvdDAQ>(&channel_, this);
  channel_.Seek(true, yvs->BlockLength());
  if (!daq->Read(yvs->BlockLength(), SideName(" debug[daq].txt"))) {
    yvd::ReportError("DAQ block cannot be read.");
    return false;
  }
  header = std::make_unique<TyvdConfigurationStructure>(&channel_);
  const uint32_t afterDaq = yvs->BlockLength() + daq->blockLength;
  broadcasts = std::make_unique<TyvdBroadcastStructure>(&channel_, afterDaq);
  // The tables must be read to their end before TotalLength is used, as the events start right
  // behind them. The same holds for the events and the pre-trigger block.
  while (broadcasts->ReadNextTable()) {
  }
  events = std::make_unique<TyvdEventsStructure>(&channel_, afterDaq + broadcasts->TotalLength());
  while (events->ReadNextTable()) {
  }
  preTrigger = std::make_unique<TyvdPreTriggerStructure>(&channel_,
                                                         afterDaq + broadcasts->TotalLength() + events->TotalLength());
  bool ringsRead = preTrigger->Read();
  // Must be set before the header is read, and depends on whether a pre-trigger block was found.
  if (ringsRead) header->baseLength = 496;
  const bool headerRead = header->Read(preTrigger->Start() + preTrigger->LengthRead());
  // The recording itself is read on only when its data are unsorted and no ring waits for
  // rotation: the indexing pass then writes the copy from it. In the other cases a working copy
  // has to be made first.
  if (readsRecording && (!headerRead || IsSorted() || (ringsRead && !preTrigger->rotated))) {
    wantsWorkingCopy = true;
    return false;
  }
  if (!headerRead) yvd::ReportError("Datalog header block cannot be read.");
  if (rotateRings && ringsRead && !preTrigger->rotated) {
    // Handed over before the rotation, whose sector writes ask it.
    if (links.options) preTrigger->SectorWriteProbe = links.options->SectorWriteProbe;
    if (!preTrigger->RotateRings(channel_.FileName(), SideName(""))) return false;
  }
  return true;
}

// Sum of the lengths of the six blocks ahead of the data; data block k starts at this offset + 512
// * k. It is 0 until ReadHeaderBlocks has made all six objects.
uint32_t TyvdRoot::GetDataOffset() const {
  if (!yvs || !daq || !broadcasts || !events || !preTrigger || !header) return 0;
  return yvs->BlockLength() + daq->blockLength + broadcasts->TotalLength() + events->TotalLength() +
         preTrigger->LengthRead() + header->length;
}

// The version is the second byte of the first data block; a file that ends before it fails the
// check too.
bool TyvdRoot::CheckDataVersion() {
  uint8_t v = 0;
  return channel_.ReadAt(&v, 1, int64_t(GetDataOffset()) + 1) == 1 && v == 4;
}

// Returns the bytes read, 0 at the end of the data. A failed read must be told apart by asking the
// channel's ReadFailed, as WalkCachedBlocks does. The rest of a short block is zeroed, so no bytes
// of the block before remain in the buffer.
uint32_t TyvdRoot::ReadBlock(uint8_t carried[14], uint8_t buffer[512], int64_t block) {
  int64_t n = 0;
  if (channel_.Seek(true, int64_t(GetDataOffset()) + 512 * block)) n = channel_.Read(buffer, 512);
  if (n < 512) std::memset(buffer + n, 0, 512 - size_t(n));
  // Byte 8 completes the message cut off at the end of the block before. A block marked 0xC0
  // starts a tab and continues nothing, so `carried` stays as it is.
  if (n > 8 && buffer[0] != 0xC0) carried[13] = buffer[8];
  return static_cast<uint32_t>(n);
}

void TyvdRoot::ReportReadFailure() const { yvd::ReportError(ReadFailureMessage(channel_.FileName())); }

// Passes the messages of blocks `first` to `last` on in stored order. False means a failed read; a
// callback that stops the walk, the end of the data and a following tab all give true. A message
// whose last byte lies in a block after `last` is not passed on.
bool TyvdRoot::WalkCachedBlocks(int64_t first, int64_t last, const std::function<bool(const uint8_t*)>& onMessage,
                                const std::function<bool(int64_t, const uint8_t*, uint32_t)>& onBlock,
                                bool acrossTabs) {
  uint8_t buffer[512], carried[14] = {};
  // A walk that starts inside a tab has no first 13 bytes for the message ending in its first
  // block, so that message is skipped.
  bool haveCarried = false;
  for (int64_t block = first; block <= last; ++block) {
    const uint32_t n = ReadBlock(carried, buffer, block);
    if (channel_.ReadFailed()) return false;
    if (n == 0) return true;  // the end of the data
    if (buffer[0] == 0xC0 && block > first && !acrossTabs) return true;
    if (onBlock && !onBlock(block, buffer, n)) return true;
    // The carried message comes before this block's own slots, which keeps the stored order.
    if (buffer[0] != 0xC0 && haveCarried && n > 8 && !onMessage(carried)) return true;
    const int slots = TyvdBlockWalker::SlotCount(n);
    for (int s = 0; s + 1 < slots; ++s)
      if (!onMessage(buffer + 9 + 14 * s)) return true;
    haveCarried = slots > 0;
    // Copied now because the next ReadBlock overwrites the buffer and then adds the 14th byte.
    if (haveCarried) std::memcpy(carried, buffer + 9 + 14 * (slots - 1), 13);
  }
  return true;
}

// Offers the first tab's messages to the DAQ table. True when the scan came to a natural stop: the
// next tab, or a refused message from block 11 on. False when the data ended or a read failed
// before that.
bool TyvdRoot::OfferAnnouncements() {
  const int64_t size = channel_.FileSize();
  const uint64_t offset = GetDataOffset();
  uint8_t block[512];
  for (int64_t k = 0; offset + uint64_t(k) * 512 < uint64_t(size); ++k) {
    int64_t n = channel_.ReadAt(block, 512, int64_t(offset) + 512 * k);
    if (n <= 0) return false;
    if (k > 0 && block[0] == 0xC0) return true;
    const int slots = TyvdBlockWalker::SlotCount(static_cast<uint32_t>(n));
    for (int s = 0; s < slots; ++s) {
      uint8_t m[14] = {};
      size_t at = 9 + 14 * size_t(s);
      // The last slot of a full block has 13 bytes here (512 - 499); its 14th byte stays zero
      // instead of being fetched from the next block.
      std::memcpy(m, block + at, std::min<size_t>(14, size_t(n) - at));
      // Refusals in blocks 0 to 10 do not end the scan, so an announcement that follows other
      // messages there is still found.
      if (!daq->AcceptAnnouncement(m) && k >= 11) return true;
    }
  }
  return false;
}

bool TyvdRoot::Open() {
  // What the open throws fails it with its own message. The object may be
  // gone by then (the passes replace it): nothing of it is read.
  try {
    return OpenStructure();
  } catch (const std::bad_alloc&) {
    yvd::ReportError("Unexpected error occurred while reading YVD file.");
    yvd::ReportError("Out of memory.");
  } catch (const std::exception& e) {
    yvd::ReportError("Unexpected error occurred while reading YVD file.");
    yvd::ReportError(e.what());
  }
  return false;
}

// Checks run from the outside in, so that each failure gets its own report: header version,
// vehicle structure, empty data, data version. True can mean that a pass has opened a rewritten
// copy in this object's place, so callers must not go on using this pointer.
bool TyvdRoot::OpenStructure() {
  signals.clear();
  tabs.clear();
  identifiers.clear();
  // Rings are rotated in a working copy but not in the recording itself.
  if (!ReadHeaderBlocks(!readsRecording)) return false;
  if (header->present && header->version != 768 && header->version != 0) {
    yvd::ReportError("YVD data block not found or YVD file is invalid! Try to use newer version of your software!");
    return false;
  }
  if (!yvs->Parse()) {
    yvd::ReportError("Vehicle structure is incorrect, incomplete or corrupted and cannot be loaded.");
    return false;
  }
  if (int64_t(GetDataOffset()) >= channel_.FileSize()) {
    yvd::ReportError("YVD data block is empty. Version of message structure cannot be determined!");
    return false;
  }
  if (!CheckDataVersion()) {
    // A first block of zero bytes (as far as the file holds it) is no older
    // data version: its bytes are lost.
    uint8_t block[512];
    const int64_t n = channel_.ReadAt(block, sizeof block, int64_t(GetDataOffset()));
    const bool zeroed = n > 0 && std::all_of(block, block + n, [](uint8_t b) { return b == 0; });
    yvd::ReportError(zeroed ? "YVD data block is damaged: the first data block (at byte " + IntToStr(GetDataOffset()) +
                                  ") holds only zero bytes."
                            : std::string("Elder versions of YVD data block are no longer supported!"));
    return false;
  }
  // A copy that a pass will rewrite is not settled, as it would be replaced at once.
  if (!RewrittenOnOpen() && links.copies && !links.copies->SettleWorkingCopy(this)) {
    yvd::ReportError("An error occured while trying to create working cache file \"" + ExtractFileName(fileName) +
                     "\".");
    return false;
  }
  // Comes before BuildSignals, which looks up handles in the DAQ table that the announcements are
  // offered to.
  OfferAnnouncements();
  BuildSignals();
  shortName = ExtractFileName(fileName);
  // Unsorted data go to the indexing pass, which finds the tabs as it scans
  // them (or has the block index built first where it cannot): an index of
  // them would be dropped with them. The debug dump wants their index.
  if (!IsSorted() && !yvd::DebugFlag()) {
    const int64_t dataBytes = channel_.FileSize() - int64_t(GetDataOffset());
    // Rounds up, so that a partial last block counts: with blocks of 512 bytes, 1300 bytes make
    // (1300 + 511) / 512 = 3 blocks.
    blockCount = (dataBytes + kBlockSize - 1) / kBlockSize;
    indexFileName.clear();
    tabs.clear();
    return IndexUnsorted();
  }
  if (!BuildIndex()) return false;
  // Needs the tabs that BuildIndex opened, since the statistics hold one record per signal and
  // tab.
  links.indexes->RegisterIndex(this);
  if (yvd::DebugFlag()) {
    const uint32_t flags = header ? header->flags : 0;
    SaveDebugDump(SideName((flags & 0x81) == 0x81   ? " debug[sorted].txt"
                           : (flags & 0x80) == 0x80 ? " debug[original-sorted].txt"
                                                    : " debug[original].txt"));
  }
  // Unsorted data get this far only with the debug flag on; their dump is written by now.
  if (!IsSorted()) return IndexUnsorted();
  if (RewrittenOnOpen()) {
    // The gap search replaces this object by the rewritten copy.
    if (links.copies->SearchGaps(this)) return true;
    yvd::ReportError("YVD file gap detection failed.");
    return false;
  }
  // Filtering waits until the statistics are taken: those are matched to the signals by position
  // and count, which dropping signals earlier would shift.
  FilterSignals();
  // Without a statistics file the index folder's entries are incomplete, so they are dropped and
  // not offered to a later open.
  if (statisticsFileName.empty()) links.indexes->ForgetIndexEntries(workingFileName);
  notes.Open(channel_.FileName().empty() ? workingFileName : channel_.FileName());
  return true;
}

// Gives up one hold. A close asked for while the object was held runs when the last hold goes.
void TyvdRoot::Release() {
  if (--holds_ > 0 || !deferredClose) return;
  // The close frees this object: nothing of it is touched after.
  const std::function<void(TyvdRoot*)> close = std::move(deferredClose);
  // Called through the local copy: the member would be destroyed while it was still running.
  close(this);
}

// Finds or makes the block index file, then opens it into the tabs. A missing file is tried once
// more; after the second attempt OpenIndexFile decides.
bool TyvdRoot::BuildIndex() {
  // The index folder may list the index of a working copy of the same name,
  // size and age that another instance of the program has open; that
  // instance deletes it at close, which may come between finding the index
  // and opening it here. This copy then makes an index of its own.
  for (int attempt = 0;; ++attempt) {
    if (!BuildBlockIndex()) {
      yvd::ReportError("Index file cannot be created.");
      return false;
    }
    if (attempt > 0 || FileExists(indexFileName)) break;
  }
  if (!links.indexes->OpenIndexFile(this)) {
    yvd::ReportError("Index file cannot be initialized.");
    return false;
  }
  return true;
}

bool TyvdRoot::IndexUnsorted() {
  // The indexing pass closes this object and opens the sorted copy in its
  // place. What it throws (an allocation that failed, on any of its
  // threads) fails the load with its message.
  // Whatever it answers, this object may be gone by then: a failure is
  // reported by the pass, a thrown one here, and nothing of it is read.
  try {
    return links.copies->IndexFile(this);
  } catch (const std::bad_alloc&) {
    yvd::ReportError("Out of memory.");
  } catch (const std::exception& e) {
    yvd::ReportError(e.what());
  }
  yvd::ReportError("YVD file initialization failed.");
  return false;
}

// Reads just enough to list the signals: no rotation, no index and no statistics. It refuses a
// recording that a full open would rewrite or whose rings are not in order. `scanEnded` tells
// whether the announcement scan reached its natural stop.
bool TyvdRoot::OpenSignals(bool& scanEnded) {
  signals.clear();
  scanEnded = false;
  if (!ReadHeaderBlocks(false) || (preTrigger->LengthRead() > 0 && !preTrigger->rotated)) return false;
  if (header->present && header->version != 768 && header->version != 0) return false;
  if (!yvs->Parse() || int64_t(GetDataOffset()) >= channel_.FileSize() || !CheckDataVersion()) return false;
  if (RewrittenOnOpen()) return false;
  scanEnded = OfferAnnouncements();
  BuildSignals();
  return true;
}

// Unsorted data are always rewritten. Sorted data are rewritten for the gap search unless both
// bits of 0x60 are set: flags 0x20 still ask for it, flags 0x60 do not. The header must have been
// made.
bool TyvdRoot::RewrittenOnOpen() const {
  if (!IsSorted()) return true;
  return links.options && links.options->UseGapToTabConvert && (header->flags & 0x60) != 0x60;
}

// ---- signals ----

void TyvdRoot::AppendSignal(std::unique_ptr<TyvdSignal> s, const Tmodule_struct& m, const std::string& protocol) {
  // Ownership moves into `signals`, but the object stays where it is, so a raw pointer taken
  // before the call remains valid.
  s->SetModule(TrimYvsText(CharsToString(m.module_name)));
  s->SetProtocol(TrimYvsText(protocol));
  signals.push_back(std::move(s));
}

// Makes the signals module by module in a fixed order of lists. That order matters: gathered
// statistics are compared with the signals index by index, so a reordering makes them unusable.
void TyvdRoot::BuildSignals() {
  identifiers.clear();
  auto& st = yvs->Structure();
  yvs->GetVirtualModule();
  const Tmodule_struct* gpsModule = nullptr;
  for (auto& m : st.modules) {
    const uint8_t busType = yvs->GetBusType(m.bus_number);
    const std::string busText = TyvdYVS::GetBusTypeText(busType);
    auto prepare = [&](TyvdSignal& s) {
      s.busType = busType;
      s.SetBus(busText);
    };
    auto& in = m.daq.daq_in;
    auto& p = m.daq.protocols;
    const std::string diagName = CharsToString(p.diag.name), ccpName = CharsToString(p.ccp.name);
    const std::string monName = CharsToString(p.protocol_3_name);
    auto& pids = in.diag_monitor.pid_list;
    for (size_t e = 0; e < pids.entries.size(); ++e)
      for (size_t i = 0; i < pids.entries[e].items.size(); ++i) {
        auto s = std::make_unique<TyvdSignalDiagnosticPID>(&links, this);
        prepare(*s);
        s->LoadItem(pids, int(e), int(i));
        AppendSignal(std::move(s), m, diagName);
      }
    auto& addresses = in.diag_monitor.address_list;
    for (size_t e = 0; e < addresses.entries.size(); ++e)
      for (size_t i = 0; i < addresses.entries[e].items.size(); ++i) {
        auto s = std::make_unique<TyvdSignalDiagnosticAddress>(&links, this);
        prepare(*s);
        s->LoadItem(addresses, int(e), int(i));
        AppendSignal(std::move(s), m, diagName);
      }
    auto& ccps = in.ccp_monitor.ccp_list;
    for (size_t e = 0; e < ccps.entries.size(); ++e)
      for (size_t i = 0; i < ccps.entries[e].items.size(); ++i) {
        auto s = std::make_unique<TyvdSignalCCP>(&links, this);
        prepare(*s);
        s->LoadItem(ccps, int(e), int(i));
        AppendSignal(std::move(s), m, ccpName);
      }
    for (auto* list : {&in.can_monitor.message_list, &in.lin_monitor.message_list})
      for (size_t e = 0; e < list->entries.size(); ++e)
        for (size_t i = 0; i < list->entries[e].items.size(); ++i) {
          auto s = std::make_unique<TyvdSignalCanMonitor>(&links, this);
          prepare(*s);
          s->LoadItem(*list, int(e), int(i));
          // A member of a group belongs to its head, not to `signals`, so the lookups here do not
          // find it. It skips AppendSignal and therefore gets its module and protocol by hand.
          if (TyvdSignalCanMonitor* head = s->groupHead) {
            s->SetModule(TrimYvsText(CharsToString(m.module_name)));
            s->SetProtocol(TrimYvsText(monName));
            head->joinedMembers.push_back(std::move(s));
            continue;
          }
          // Kept because `s` is moved away before the source address copies are added.
          TyvdSignalCanMonitor* original = s.get();
          const int own = s->daqEntryIndex;
          const bool copies = s->sourceAddress && own >= 0;
          // Tells the signals of several senders apart by byte 12 of the DAQ entry: 0x21 there
          // adds " [SA21]" to the name.
          if (copies) s->Name += " [SA" + IntToHex(daq->entries[own][12], 2) + "]";
          AppendSignal(std::move(s), m, monName);
          if (copies) {
            const uint16_t handle = TyvdDAQ::ItemHandle(daq->entries[own]);
            // Adds a copy for each later entry with the same item handle. The search starts behind
            // the signal's own entry, so that one is not copied.
            for (int d = daq->IndexOfHandleFrom(handle, own + 1); d >= 0; d = daq->IndexOfHandleFrom(handle, d + 1))
              original->AddSourceAddressCopy(d);
          }
        }
    auto& inst = in.inst_monitor.channel_list;
    for (size_t e = 0; e < inst.entries.size(); ++e)
      for (size_t i = 0; i < inst.entries[e].items.size(); ++i) {
        auto s = std::make_unique<TyvdSignalInstrumentation>(&links, this);
        prepare(*s);
        s->LoadItem(inst, int(e), int(i));
        AppendSignal(std::move(s), m, CharsToString(p.protocol_4_name));
      }
    auto& dig = in.dig_monitor.channel_list;
    for (size_t e = 0; e < dig.entries.size(); ++e)
      for (size_t i = 0; i < dig.entries[e].items.size(); ++i) {
        auto s = std::make_unique<TyvdSignalDigitalMonitor>(&links, this);
        prepare(*s);
        s->LoadItem(dig, int(e), int(i));
        AppendSignal(std::move(s), m, CharsToString(p.protocol_6_name));
      }
    for (size_t l = 0; l < in.event_lists.size(); ++l) {
      auto& list = in.event_lists[l];
      for (int pid = 0; pid < 2; ++pid) {
        const size_t entries = pid ? list.pids.size() : list.addresses.size();
        for (size_t e = 0; e < entries; ++e) {
          const size_t items = pid ? list.pids[e].items.size() : list.addresses[e].items.size();
          for (size_t i = 0; i < items; ++i) {
            auto s = std::make_unique<TyvdSignalEventList>(&links, this);
            prepare(*s);
            // Set before LoadItem, because `e` and `i` alone do not say whether they count in the
            // addresses or in the PIDs of the list.
            s->isPidEntry = pid != 0;
            s->listIndex = static_cast<int32_t>(l);
            s->LoadItem(list, int(e), int(i));
            AppendSignal(std::move(s), m, CharsToString(list.name));
          }
        }
      }
    }
    auto& gps = in.gps_monitor.gps_list;
    if (!gps.entries.empty()) {
      // Looks for a handle only while the DAQ table does not hold the current one; the first GPS
      // item's entry then supplies it.
      if (!daq->HasMessageHandle(gpsPositionHandle) && !gps.entries[0].items.empty()) {
        int e = daq->IndexOfHandle(gps.entries[0].items[0].handle);
        if (e >= 0 && links.options && links.options->UseFixedGPSHandle) {
          // The entry takes the fixed handle, which the rebuilt table keeps.
          gpsPositionHandle = 0xE0FF;
          // The message handle is stored low byte first, so 0xFF and 0xE0 read as 0xE0FF.
          daq->entries[e][3] = 0xFF;
          daq->entries[e][4] = 0xE0;
        } else if (e >= 0) {
          gpsPositionHandle = TyvdDAQ::MessageHandle(daq->entries[e]);
        }
      }
      // With GPS lists in several modules, the last one names the module of the GPS signals.
      gpsModule = &m;
    }
  }
  // Runs after the loop, since GetFreeHandle must see the handles of all the modules' signals.
  if (gpsModule) BuildGpsSignals(*gpsModule);
  LinkMultiplexedSignals();
}

// Makes one signal per allowed GPS value, with bit v of the mask standing for value v. Without
// options the mask 0x3FFF lets bits 0 to 13 through. Nothing is made when a position signal exists
// already.
void TyvdRoot::BuildGpsSignals(const Tmodule_struct& m) {
  if (GetGpsPositionSignal()) return;
  const uint32_t allowed = links.options ? links.options->AllowedGpsData : 0x3FFF;
  for (int v = yvdgvLatLng; v <= yvdgvAccelerationZ; ++v) {
    if (!(allowed & (1u << v))) continue;
    auto s = std::make_unique<TyvdSignalGPS>(&links, this);
    s->busType = yvdbtGps;
    s->SetBus("GPS Bus");
    // The free handle is sought among the signals appended so far, so each signal must be appended
    // before the next one asks.
    s->SetGpsValue(static_cast<TyvdGpsValue>(v), gpsPositionHandle, GetFreeHandle());
    AppendSignal(std::move(s), m, CharsToString(m.daq.protocols.protocol_5_name));
  }
}

// Within the signals of one message handle, the first with multiplexMark 1 becomes the multiplexer
// of the multiplexed ones. Lists without such a signal are left alone.
void TyvdRoot::LinkMultiplexedSignals() {
  for (auto& list : daq->signalsByHandle) {
    if (list.empty()) continue;
    TyvdSignal* multiplexer = nullptr;
    for (auto* s : list)
      if (s->multiplexMark == 1) {
        multiplexer = s;
        break;
      }
    if (!multiplexer) continue;
    for (auto* s : list)
      if (s->IsMultiplexed()) s->AssignMultiplexer(*multiplexer);
  }
}

// Compares the name exactly, unlike FindSignal and FindSignalByPath, which use SameText. Of
// several signals with one name the first is returned.
TyvdSignal* TyvdRoot::FindSignalByName(const std::string& name) const {
  for (const auto& s : signals)
    if (s->Name == name) return s.get();
  return nullptr;
}

TyvdSignal* TyvdRoot::FindSignal(const std::string& bus, const std::string& module, const std::string& protocol,
                                 const std::string& name) const {
  for (const auto& s : signals)
    if (SameText(s->Bus, bus) && SameText(s->Module, module) && SameText(s->Protocol, protocol) &&
        SameText(s->Name, name))
      return s.get();
  return nullptr;
}

TyvdSignal* TyvdRoot::FindSignalByPath(const std::string& path, const std::string& name) const {
  for (const auto& s : signals)
    if (SameText(s->Path, path) && SameText(s->Name, name)) return s.get();
  return nullptr;
}

// Searches by item handle, not message handle, which several signals can share. Null when none has
// it.
TyvdSignal* TyvdRoot::FindSignalByHandle(uint16_t handle) const {
  for (const auto& s : signals)
    if (s->itemHandle == handle) return s.get();
  return nullptr;
}

int TyvdRoot::IndexOfHandle(uint16_t handle) const {
  for (size_t i = 0; i < signals.size(); ++i)
    if (signals[i]->itemHandle == handle) return static_cast<int>(i);
  return -1;
}

// Returns the lowest item handle from 1 up that no signal has: with 1, 2 and 4 taken it is 3. 0 is
// not given out, and 0xFFFF comes back when 1 to 0xFFFE are all taken.
uint16_t TyvdRoot::GetFreeHandle() const {
  for (uint32_t h = 1; h < 0xFFFF; ++h)
    if (!FindSignalByHandle(static_cast<uint16_t>(h))) return static_cast<uint16_t>(h);
  return 0xFFFF;
}

TyvdSignal* TyvdRoot::GetGpsPositionSignal() const {
  for (const auto& s : signals)
    if (s->IsGpsPosition()) return s.get();
  return nullptr;
}

namespace {
// The size check covers signals whose statistics have not been built, which then count as having
// no samples.
bool HasSamplesIn(const TyvdSignal& s, int tab) {
  return tab >= 0 && size_t(tab) < s.statistics.size() && s.statistics[tab].samples > 0;
}
}  // namespace

bool TyvdRoot::HasGpsData(int tab) const {
  const TyvdSignal* gps = GetGpsPositionSignal();
  return gps && HasSamplesIn(*gps, tab);
}

// True as soon as one of the handles has enough samples in the tab. Unknown handles and the GPS
// position signal are passed over.
bool TyvdRoot::HasSignalData(int tab, int minSamples, const std::vector<uint16_t>& handles) const {
  const TyvdSignal* gps = GetGpsPositionSignal();
  for (uint16_t handle : handles) {
    const TyvdSignal* s = FindSignalByHandle(handle);
    if (!s || s == gps || tab < 0 || size_t(tab) >= s->statistics.size()) continue;
    // A negative minimum accepts a signal with no samples; the test for it comes first because the
    // cast would turn -1 into 4294967295.
    if (minSamples < 0 || s->statistics[tab].samples >= uint32_t(minSamples)) return true;
  }
  return false;
}

void TyvdRoot::SelectAllSignals(bool value) {
  // DBC signals keep their selection whichever value is given.
  for (auto& s : signals)
    if (s->busType != yvdbtDBC) s->selected = value;
  hasSelection = value;
}

void TyvdRoot::SetSignalsRecording(int tab) {
  for (auto& s : signals) s->SetRecordingIndex(tab);
}

// Keeps the signals that pass both sets; an empty set puts no limit on its side.
void TyvdRoot::FilterSignals() {
  const TyvdReaderOptions* options = links.options;
  if (!options || (options->AllowedBusses.empty() && options->AllowedTypes.empty())) return;
  std::vector<std::unique_ptr<TyvdSignal>> kept;
  for (auto& s : signals) {
    bool bus = options->AllowedBusses.empty() || options->AllowedBusses.count(s->busType);
    bool type = options->AllowedTypes.empty() || options->AllowedTypes.count(s->itemType);
    if (bus && type) {
      kept.push_back(std::move(s));
    } else {
      // The DAQ table holds plain pointers to the signals. They are taken out here, before the
      // assignment to `signals` below frees the rejected ones.
      for (auto& list : daq->signalsByHandle) list.erase(std::remove(list.begin(), list.end(), s.get()), list.end());
      auto& wide = daq->wideSignals;
      wide.erase(std::remove(wide.begin(), wide.end(), s.get()), wide.end());
    }
  }
  signals = std::move(kept);
}

// Returns -1 for an unknown alarm number, a missing marker, an unset alarm or an impossible date
// or time. Bytes 2 to 4 are year, month and day, with 24, 3, 15 giving 15 March 2024; bytes 6 to 8
// are hour, minute and second.
TDateTime TyvdRoot::GetAlarmTime(int alarm) const {
  if (!yvs || (alarm != 1 && alarm != 2)) return -1;
  const auto& li = yvs->Structure().logger_info;
  const uint8_t marker = alarm == 1 ? li.alarm_1_marker : li.alarm_2_marker;
  const auto& a = alarm == 1 ? li.alarm_1 : li.alarm_2;
  if (marker != 0x0A || a[1] == 0) return -1;
  TDateTime d, t;
  if (!TryEncodeDate(2000 + a[2], a[3], a[4], d) || !TryEncodeTime(a[6], a[7], a[8], 0, t)) return -1;
  return d + t;
}

std::string TyvdRoot::GetLoggerModeText() const {
  // 255 stands in for an unread vehicle structure and matches no known mode, so the text is empty.
  const uint8_t mode = yvs ? yvs->Structure().logger_header.logger_mode : 255;
  return mode == 0 ? "Standard - All CAN Messages" : mode == 1 ? "Compressed Mode" : "";
}

std::string TyvdRoot::GetLoggerTypeText() const {
  const uint8_t type = yvs ? yvs->Structure().logger_header.logger_type : 255;
  switch (type) {
    case 0:
      return "Standard - Fast Sampling Rates Only";
    case 1:
      return "Complex - Fast And Slow Sampling Rates";
    case 2:
      return "Compact - Only Events And Trends In Area";
    default:
      return "";
  }
}

TDateTime TyvdRoot::GetTabFirstTimeStamp(int tab) const {
  if (tab < 0 || size_t(tab) >= tabs.size()) return 0;
  uint32_t best = 0;
  bool any = false;
  for (const auto& s : signals) {
    if (size_t(tab) >= s->statistics.size() || s->statistics[tab].samples == 0) continue;
    // firstTime is kept relative to the tab's start, which is added back here: a start of 50000
    // and a firstTime of 120 give 50120.
    uint32_t t = tabs[tab].firstTimeStamp + s->statistics[tab].firstTime;
    if (!any || t < best) best = t;
    any = true;
  }
  return any ? best : 0;
}

// The first entry of a handle wins; later ones for the same handle are ignored.
void TyvdRoot::AddIdentifier(uint16_t handle, uint32_t identifier, uint8_t busType) {
  if (!HasIdentifier(handle)) identifiers.push_back({handle, identifier, busType});
}

bool TyvdRoot::HasIdentifier(uint16_t handle) const {
  for (const auto& i : identifiers)
    if (i.handle == handle) return true;
  return false;
}

uint32_t TyvdRoot::GetMessageIdentifier(uint16_t handle) const {
  for (const auto& i : identifiers)
    if (i.handle == handle) return i.identifier;
  return 0;
}

uint16_t TyvdRoot::GetHandleOfIdentifier(uint32_t identifier) const {
  for (const auto& i : identifiers)
    if (i.identifier == identifier) return i.handle;
  // An identifier not listed falls back to its low 16 bits: 0x18FEF100 gives 0xF100.
  return static_cast<uint16_t>(identifier);
}

// ---- side files ----

bool TyvdRoot::ReadTabStarts(uint64_t& bytes) {
  // Fills in the last block, start time and first time stamp of the tabs, whose firstBlock values
  // and the block count must be set before. `bytes` returns how much was read.
  bytes = 0;
  const uint64_t dataOffset = GetDataOffset();
  // Read through the channel's own open file, at positions of their own.
  const int fd = channel_.Handle();
  for (size_t i = 0; i < tabs.size(); ++i) {
    auto& t = tabs[i];
    // A tab ends one block before the next begins; the last one runs to the end of the data.
    t.lastBlock = i + 1 < tabs.size() ? tabs[i + 1].firstBlock - 1 : blockCount - 1;
    uint8_t head[8 + 14] = {};
    // Starts at byte 1 of the tab's first block, so head[i] is block byte i + 1. The 22 bytes
    // cover the date and time and the whole first message, which begins at block byte 9.
    const int64_t n =
        fd >= 0 ? ReadDescriptor(fd, head, sizeof head, static_cast<int64_t>(dataOffset + 512 * t.firstBlock + 1)) : -1;
    if (n > 0) bytes += uint64_t(n);
    // A failed read is no tab started now.
    if (n < 0 && fd >= 0) {
      ReportReadFailure();
      return false;
    }
    TDateTime d, tm;
    // Seven bytes are enough for the date and time, stored as day, month, year, second, minute,
    // hour from head[1] on. Impossible values or a shorter read make the tab start now.
    if (n >= 7 && TryEncodeDate(head[3] + 2000, head[2], head[1], d) && TryEncodeTime(head[6], head[5], head[4], 0, tm))
      t.start = d + tm;
    else
      t.start = Now();
    // The first message's time stamp follows its two handle bytes. It needs the full 22 bytes;
    // otherwise it is 0.
    t.firstTimeStamp = n == int(sizeof head) ? yvd::GetBE32(head + 8 + 2) : 0;
  }
  return true;
}

bool TyvdRoot::BuildBlockIndex() {
  // A copy just written by the indexing pass comes with its index, an entry
  // per block of its data. The map lost its entries of the copy's name when
  // the pass put the copy in place: it is not searched for one.
  yvd::TBlockIndexEntries written;
  const bool fresh = links.indexes->TakeWrittenIndex(this, written);
  const std::string known = fresh ? std::string() : links.indexes->FindIndexFileName(this);
  if (!known.empty()) {
    indexFileName = known;
    return true;
  }
  indexFileName = links.indexes->MakeSideFileName(this, ".yif");
  // Clears away a leftover file of this name before the new index is created.
  DeleteFile(indexFileName);
  TPosixFile out;
  if (!out.Open(indexFileName, TPosixFile::fmCreate)) return false;
  if (links.events->OnYvdIndexingStart)
    links.events->OnYvdIndexingStart(this, "Indexing " + ExtractFileName(fileName) + "...");
  // The pass's entries must cover the data the open channel holds; then the
  // data are not read again.
  const int64_t dataBytes = channel_.FileSize() - int64_t(GetDataOffset());
  bool ok;
  // The entries are accepted only if they match the data exactly: three entries need 3 * 512 =
  // 1536 bytes. Data with a partial last block therefore take the path that reads the file.
  if (fresh && channel_.IsOpen() && written.size() % yvd::kBlockIndexEntry == 0 && dataBytes >= 0 &&
      uint64_t(dataBytes) == written.size() / yvd::kBlockIndexEntry * 512) {
    ok = out.Write(written.data(), written.size()) == int64_t(written.size());
    // Moved after the write, which still needed the entries; they stay at hand in memory.
    if (ok) writtenIndex = std::move(written);
  } else {
    TPosixFile data;
    if (!data.Open(channel_.FileName(), TPosixFile::fmOpenRead)) {
      out.Close();
      DeleteFile(indexFileName);
      if (links.events->OnYvdIndexingEnd) links.events->OnYvdIndexingEnd();
      return false;
    }
    // A small read cache would make a whole pass over the file slow, so sizes under 64 KiB, such
    // as the default 5120, are replaced by 1 MiB.
    yvd::TyvdBlockIndexWriter writer(links.options->CacheSize < 65536 ? 1 << 20 : links.options->CacheSize,
                                     links.events->OnYvdIndexing);
    ok = writer.Write(data, GetDataOffset(), out);
    links.blocks->AddBytesRead(writer.BytesRead());
    data.Close();
  }
  // Close stands first so that it runs even after a failed write; its own failure fails the index
  // too.
  ok = out.Close() && ok;
  if (links.events->OnYvdIndexingEnd) links.events->OnYvdIndexingEnd();
  if (!ok) {
    // A failed index leaves neither entries in memory nor a partial file for a later open to find.
    writtenIndex = yvd::TBlockIndexEntries();
    DeleteFile(indexFileName);
  }
  return ok;
}

// Takes over the statistics gathered while the copy was written, if they were made for this data
// offset and the same signals in the same order. They are handed over once, so after a mismatch
// the caller has to read the data.
bool TyvdRoot::TakeGatheredStatistics() {
  std::unique_ptr<TyvdGatheredStatistics> gathered;
  if (!links.indexes || !links.indexes->TakeWrittenStatistics(this, gathered) || !gathered ||
      gathered->dataOffset != GetDataOffset() || gathered->signals.size() != signals.size())
    return false;
  // All the signals are compared before the first record is moved, so a mismatch leaves their
  // statistics untouched.
  for (size_t i = 0; i < signals.size(); ++i) {
    const TyvdSignal& s = *signals[i];
    const auto& g = gathered->signals[i];
    if (g.name != s.Name || g.messageHandle != s.messageHandle || g.itemHandle != s.itemHandle ||
        g.sourceKind != s.sourceKind)
      return false;
  }
  // Tabs the walk met beyond those of the index are not the recording's;
  // tabs it did not meet have no samples.
  for (size_t i = 0; i < signals.size(); ++i) {
    TyvdSignalTabPointInfo& records = gathered->signals[i].records;
    records.resize(tabs.size());
    signals[i]->statistics = std::move(records);
  }
  return true;
}

// Gathers or reads raw records, turns their times into times within the tab and saves them as a
// side file. The signals and the tabs with their first time stamps must be in place. After a read
// that failed part way, the records stay usable in memory but the result is false.
bool TyvdRoot::BuildTabPointInfo() {
  for (auto& s : signals) s->statistics.assign(tabs.size(), TyvdSignalTabPointInfoRec{});
  bool whole = true;
  // Statistics gathered with the copy save reading the whole file again.
  if (!TakeGatheredStatistics()) {
    TPosixFile file;
    if (!file.Open(channel_.FileName(), TPosixFile::fmOpenRead)) return false;
    if (links.events && links.events->OnYvdIndexingStart)
      links.events->OnYvdIndexingStart(this, "Initializing " + ExtractFileName(fileName) + "...");
    // The host's progress ends however the walk does.
    struct TEnd {
      const TyvdReaderEvents* events;
      ~TEnd() {
        if (events && events->OnYvdIndexingEnd) events->OnYvdIndexingEnd();
      }
    } end{links.events};
    TyvdStatisticsBuilder builder(*daq, links.events);
    whole = builder.Run(file, GetDataOffset(), links.options ? links.options->StatisticsThreads : 0);
    if (links.blocks) links.blocks->AddBytesRead(builder.BytesRead());
    file.Close();
  }
  for (size_t t = 0; t < tabs.size(); ++t)
    for (auto& s : signals) {
      auto& R = s->statistics[t];
      // Reset before the times are shifted: subtracting the tab's start from an empty record's 0
      // would wrap to a huge time.
      if (R.samples == 0) {
        R = TyvdSignalTabPointInfoRec{};
        continue;
      }
      // Unsigned subtraction stays right across a wrap of the counter: a tab start of 4294967000
      // and a stamp of 200 give 496 ms.
      R.firstTime -= tabs[t].firstTimeStamp;
      R.lastTime -= tabs[t].firstTimeStamp;
      // One sample has no interval, and the mean below would divide by zero.
      if (R.samples == 1) {
        R.smallestInterval = R.largestInterval = R.meanInterval = 0;
      } else {
        R.smallestInterval /= 1000;
        R.largestInterval /= 1000;
        // Follows from the times alone, as n samples have n - 1 intervals: 5 samples from 0 to
        // 2000 ms give 2000 / 1000 / 4 = 0.5 s.
        R.meanInterval = (double(R.lastTime) - R.firstTime) / 1000 / (R.samples - 1);
      }
    }
  if (!whole) {
    // Statistics of part of the data are never saved for later opens.
    statisticsFileName.clear();
    ReportReadFailure();
    UpdateTabDurations();
    return false;
  }
  if (!links.indexes) return true;
  statisticsFileName = links.indexes->MakeSideFileName(this, ".yts");
  std::vector<uint8_t> bytes;
  auto put = [&](const void* p, size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), c, c + n);
  };
  // The file is laid out by field: firstTime of every signal and tab, then lastTime of them all,
  // and so on. A record takes 76 bytes without padding, so 10 signals with 3 tabs make 2280. A
  // reader has to follow this same order and these sizes.
  for (int field = 0; field < 11; ++field)
    for (auto& s : signals)
      for (auto& R : s->statistics) {
        switch (field) {
          case 0:
            put(&R.firstTime, 4);
            break;
          case 1:
            put(&R.lastTime, 4);
            break;
          case 2:
            put(&R.lowest, 8);
            break;
          case 3:
            put(&R.highest, 8);
            break;
          case 4:
            put(&R.smallestInterval, 8);
            break;
          case 5:
            put(&R.largestInterval, 8);
            break;
          case 6:
            put(&R.meanInterval, 8);
            break;
          case 7:
            put(&R.samples, 4);
            break;
          case 8:
            put(&R.sum, 8);
            break;
          case 9:
            put(&R.sumOfSquares, 8);
            break;
          default:
            put(&R.sumOfSquaredIntervals, 8);
            break;
        }
      }
  if (!links.indexes->SaveSideFile(this, statisticsFileName, std::string(bytes.begin(), bytes.end()))) {
    // A failed save does not fail the open: the statistics are complete in memory. The empty name
    // makes OpenStructure forget the index entries.
    DeleteFile(statisticsFileName);
    statisticsFileName.clear();
  }
  UpdateTabDurations();
  return true;
}

// A tab lasts until the latest sample of its signals, in ms from the tab's start. Messages that
// belong to no signal do not lengthen it, and a tab without samples lasts 0.
void TyvdRoot::UpdateTabDurations() {
  for (size_t t = 0; t < tabs.size(); ++t) {
    uint32_t d = 0;
    for (const auto& s : signals)
      if (t < s->statistics.size() && s->statistics[t].samples) d = std::max(d, s->statistics[t].lastTime);
    tabs[t].duration = d;
  }
}

// True when no signal reaches `minSamples` in the tab, leaving aside those of sourceKind 6. A
// minimum below 1 turns the test off, and a tab out of range counts as having few.
bool TyvdRoot::TabHasFewSamples(int tab, int minSamples) const {
  if (minSamples < 1) return false;
  for (const auto& s : signals) {
    if (s->sourceKind == 6) continue;
    if (tab >= 0 && size_t(tab) < s->statistics.size() && s->statistics[tab].samples >= uint32_t(minSamples))
      return false;
  }
  return true;
}

// Calls `fn` with the signal's messages in one tab and their time in ms from its start. It opens
// the file for itself, apart from the channel's read cache. False for a tab out of range or a file
// that cannot be opened.
bool TyvdRoot::WalkSignalMessages(TyvdSignal* signal, int tab,
                                  const std::function<bool(const uint8_t*, uint32_t)>& fn) {
  if (tab < 0 || size_t(tab) >= tabs.size()) return false;
  const TyvdTab& t = tabs[tab];
  int fd = ::open(channel_.FileName().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  TyvdBlockWalker walker(fd, GetDataOffset(), 1 << 20);
  // The tab's own first block carries the 0xC0 mark as well, so it is exempt; a marked block after
  // it ends the walk.
  bool ok = walker.Walk(
      t.firstBlock, t.lastBlock,
      [&](int64_t block, const uint8_t* b, uint32_t) { return block == t.firstBlock || b[0] != 0xC0; },
      [&](const uint8_t* m) {
        // True here means go on: a message of another signal, or one from before the tab's start,
        // is skipped without ending the walk.
        if (yvd::GetLE16(m) == 0 || !signal->MatchesMessage(m)) return true;
        const int32_t inTab = static_cast<int32_t>(yvd::GetBE32(m + 2) - t.firstTimeStamp);
        if (inTab < 0) return true;
        return fn(m, static_cast<uint32_t>(inTab));
      });
  // The bytes count even when the walk stopped early or failed.
  if (links.blocks) links.blocks->AddBytesRead(walker.BytesRead());
  ::close(fd);
  return ok;
}
