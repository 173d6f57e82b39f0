#pragma once
// One recorded signal of a recording and its item classes: names and path,
// message handle, the rule by which it recognises and assembles its messages,
// per-tab statistics and sampling.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording/CDLLStructure.h"
#include "recording/TyvdChannel.h"

class TyvdRoot;
class TyvdMessagesReader;
struct TyvdReaderEvents;
class TyvdBlockSource;

enum TyvdItemType : uint8_t {
  yvditUnknown,
  yvditDiagnosticPID,
  yvditDiagnosticAddress,
  yvditCCP,
  yvditCanMonitor,
  yvditInstrumentation,
  yvditDigitalMonitor
};

enum TyvdGpsValue : uint8_t {
  yvdgvLatLng,
  yvdgvUTCTime,
  yvdgvSatellitesUsed,
  yvdgvPossitionFixIndicator,
  yvdgvAltitude,
  yvdgvGeoIdSeparation,
  yvdgvUTCDate,
  yvdgvSpeedOverGround,
  yvdgvCourseOverGround,
  yvdgvTemperature,
  yvdgvDirection,
  yvdgvAccelerationX,
  yvdgvAccelerationY,
  yvdgvAccelerationZ
};

// Statistics of one signal in one tab.
struct TyvdSignalTabPointInfoRec {
  uint32_t firstTime = 0;
  uint32_t lastTime = 0;
  double lowest = 0;
  double highest = 0;
  double smallestInterval = 0;
  double largestInterval = 0;
  double meanInterval = 0;
  uint32_t samples = 0;
  double sum = 0;
  double sumOfSquares = 0;
  double sumOfSquaredIntervals = 0;
};
using TyvdSignalTabPointInfo = std::vector<TyvdSignalTabPointInfoRec>;

class TyvdSignal : public TyvdChannel {
 public:
  enum class Rule { Single, Multiplexed, OrderedFrames, CyclicFrames, LengthLed, LengthLedSourceAddress };

  TyvdSignal(const TyvdReaderLinks* links, TyvdRoot* root);
  ~TyvdSignal() override;

  void AssignMultiplexer(TyvdChannel& multiplexer) override;
  // Slot 5: does the message (14 bytes as stored) belong to this signal?
  virtual bool MatchesMessage(const uint8_t* message);
  // Slot 6: takes the message's data; true when a value is complete.
  virtual bool ReadMessage(const uint8_t* message);
  // Adds to `handles` every message handle whose messages MatchesMessage may
  // take (and maybe a few more): a message of any other handle is none of
  // the signal's, and ReadMessage leaves it as it is.
  virtual void AddHandlesRead(std::vector<uint16_t>& handles) const;
  // Slot 7: the bytes of the last message(s) as hex text (layout 1: blanks
  // between the bytes).
  virtual std::string GetRawText(int layout) const;
  // The name of the record the signal's messages come from; empty when the
  // recording names none.
  virtual std::string MessageName() const { return {}; }

  void SetBus(const std::string& text);
  void SetModule(const std::string& text);
  void SetProtocol(const std::string& text);
  void SetMessageHandle(uint16_t handle);
  void SetSamplingKind(uint8_t kind);
  void SetRecordingIndex(int tab);
  void SetSelected(bool value);
  bool IsMultiplexed() const { return (multiplexMark & 0x80) != 0; }
  uint8_t GetBitCount() const;
  // 1 floating point, 2 signed integer, 3 unsigned integer, 4 bit, 0 other.
  uint8_t GetNumericKind() const;
  std::string GetSamplingText() const;
  std::string GetValueTypeText() const;
  bool IsGpsPosition() const;
  // Whether each message of the signal is one whole 8-byte CAN frame of its
  // own handle (multiplexed or not), read by copying it to the assembly and
  // decoded by CanFrameValue, with no other state kept between messages.
  bool ReadsSingleCanFrames() const;

  // A reader over this signal's messages in `tab`, kept by the signal until
  // removed or the signal goes.
  TyvdMessagesReader* AddMessagesReader(int tab);
  void RemoveMessagesReader(TyvdMessagesReader* messagesReader);

  // Notes of this signal in a tab, kept in the recording's notes file; times
  // in seconds within the tab.
  std::string NotesSection(int tab) const;
  std::string GetNote(int tab, double time) const;
  // False when the notes file could not be written (reported); the note is kept while loaded.
  bool WriteNote(int tab, const std::string& note, double time);
  void ReadNotes(int tab);

  // Sets cursorValue to the signal's value at cursorTime in `tab`:
  // interpolated between the samples around it, the last sample's value
  // after the end, NaN before the first sample. Unconverted decoder output
  // unless `convert`; `held`: the sample at or before cursorTime, never
  // interpolated.
  void ReadCursorValue(int tab, bool convert, bool held = false);

  TyvdRoot* root;
  bool selected = false;
  Rule rule = Rule::Single;
  uint16_t messageHandle = 0;
  uint8_t busType = 0;
  std::string Bus, Module, Protocol;
  int32_t lastPointIndex = -1;
  int32_t recordingIndex = -1;
  uint8_t samplingKind = 0;
  const Tcore_daq_item_struct* item = nullptr;
  const Tdata_item_info_struct* info = nullptr;
  std::string Name, Units, Path;
  uint8_t frameBase = 0;
  uint16_t baseHandle = 0;
  uint16_t itemHandle = 0;
  TyvdItemType itemType = yvditUnknown;
  double TimeShift = 0;
  int32_t daqEntryIndex = -1;
  double tabDuration = 0;
  double samplingPeriod = 0;
  TyvdSignalTabPointInfo statistics;
  double cursorValue = 0, cursorTime = 0;
  double lastExtractedValue = 0, lastExtractedTime = 0;
  // History cache files per kind (0 to 4), one name per tab.
  std::array<std::vector<std::string>, 5> historyCaches;

 protected:
  // The part of loading an item that every class runs.
  void LoadItemCommon(const Tcore_daq_item_struct& item, bool flexray = false);
  void UpdatePath();
  bool CopyFrame(const uint8_t* data, size_t at);

  std::vector<std::unique_ptr<TyvdMessagesReader>> messagesReaders_;
  const TyvdReaderEvents* events_;
  TyvdBlockSource* blocks_;
  uint8_t expectedFrame_ = 0;
  int32_t rawLength_ = -1;  // length-led frames: bytes of the raw value
};

// Diagnostic PID, diagnostic address, CCP, instrumentation, digital input and
// event-list items differ only in their request entry and sampling code.
class TyvdSignalDiagnosticPID : public TyvdSignal {
 public:
  using TyvdSignal::TyvdSignal;
  void LoadItem(const Tpid_remote_list_struct& list, int entry, int index);
};
class TyvdSignalDiagnosticAddress : public TyvdSignal {
 public:
  using TyvdSignal::TyvdSignal;
  void LoadItem(const TAddress_remote_list_struct& list, int entry, int index);
};
class TyvdSignalCCP : public TyvdSignal {
 public:
  using TyvdSignal::TyvdSignal;
  void LoadItem(const Tccp_remote_list_struct& list, int entry, int index);
};
class TyvdSignalInstrumentation : public TyvdSignal {
 public:
  using TyvdSignal::TyvdSignal;
  void LoadItem(Tinst_remote_list_struct& list, int entry, int index);
};
class TyvdSignalDigitalMonitor : public TyvdSignal {
 public:
  using TyvdSignal::TyvdSignal;
  void LoadItem(const Tdig_remote_list_struct& list, int entry, int index);
};
class TyvdSignalEventList : public TyvdSignal {
 public:
  using TyvdSignal::TyvdSignal;
  void LoadItem(const Taddress_remote_list_event_daq_struct& list, int entry, int index);
  // The name of its event-triggered list.
  std::string MessageName() const override { return listName; }
  bool isPidEntry = false;
  int32_t listIndex = -1;
  std::string listName;
};

class TyvdSignalCanMonitor : public TyvdSignal {
 public:
  using TyvdSignal::TyvdSignal;
  void LoadItem(const Tmonitor_remote_list_struct& list, int entry, int index);
  bool GetRawValue(TByteDynArray& raw) override;
  bool MatchesMessage(const uint8_t* message) override;
  bool ReadMessage(const uint8_t* message) override;
  void AddHandlesRead(std::vector<uint16_t>& handles) const override;
  std::string GetRawText(int layout) const override;
  // A FlexRay frame's text, else the bus database's name of an imported
  // message; the logger's CAN and LIN messages carry none.
  std::string MessageName() const override;

  // A signal for the same item bound to another acquisition entry of its
  // message (another source address); appended to the recording's signals
  // and to this signal's chain of copies.
  TyvdSignalCanMonitor* AddSourceAddressCopy(int daqEntryIndex);
  bool IsDm1Spn() const;

  static uint32_t DecodeSpnV1(const uint8_t r[4]);
  static uint32_t DecodeSpnV2(const uint8_t r[4]);
  static uint32_t DecodeSpnV4(const uint8_t r[4]);
  static uint32_t DecodeSpnVP(const uint8_t r[4]);

  int32_t monitorEntryIndex = -1;
  int32_t monitorItemIndex = -1;
  const Tmonitor_remote_list_struct* monitorList = nullptr;
  const Tcore_monitor_struct* entry = nullptr;
  TByteDynArray window;
  bool flexray = false;
  uint8_t payloadLength = 0;
  uint16_t windowBitOffset = 0;
  uint8_t selectorByte = 0;
  uint8_t selectorBit = 255;
  // FlexRay items of one name read as one signal: the group holds every
  // member (the head too); members other than the head live only here.
  std::vector<TyvdSignalCanMonitor*> flexrayGroup;
  TyvdSignalCanMonitor* groupHead = nullptr;
  TyvdSignalCanMonitor* activeMember = this;
  std::vector<std::unique_ptr<TyvdSignalCanMonitor>> joinedMembers;
  bool longFrame = false;
  bool sourceAddress = false;
  bool spn = false;
  TyvdSignalCanMonitor* nextSourceAddressCopy = nullptr;

 private:
  friend class TyvdSignal;
  bool CutWindow();
  bool OwnRawValue(TByteDynArray& raw);
};

class TyvdSignalGPS : public TyvdSignal {
 public:
  using TyvdSignal::TyvdSignal;
  void SetGpsValue(TyvdGpsValue value, uint16_t positionHandle, uint16_t freeHandle);
  TyvdGpsValue gpsValue = yvdgvLatLng;

 protected:
  bool DecodeCustom(const TByteDynArray& raw, double& number) const override;
};

bool IsYvdSignal(const TyvdSignal* signal);
