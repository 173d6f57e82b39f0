#pragma once
// The YVS block of a recording: its bytes as read and the structure parsed
// from them, with the lookups that name events and describe their triggers.
#include <cstdint>
#include <string>
#include <vector>

#include "recording/CYVSFunctions.h"

class TyvdDataChannel;
class TyvdRoot;

struct TyvsTriggerFields {
  std::string TriggerName;
  std::string Action;
  std::string SampleMethod;
  std::string Options;
  int PostLogTime = -1;
  int TimeWindow = -1;
};

class TyvdYVS : public TYVSFunctions {
 public:
  // Both may be null for a free-standing object that only describes triggers.
  TyvdYVS(TyvdDataChannel* reader, TyvdRoot* root) : reader_(reader), root_(root) {}

  bool Read();
  bool Parse();

  std::string GetEventName(uint8_t eventId) const;
  int IndexOfEvent(uint8_t eventId) const;
  bool GetTriggerFields(uint8_t eventId, TyvsTriggerFields& fields) const;
  void DescribeTrigger(uint8_t action, uint8_t sampleMethod, uint8_t options, uint16_t timeIndex, uint16_t postLogTime,
                       TyvsTriggerFields& fields) const;
  bool HasStartEvents() const;
  static std::string GetBusTypeText(uint8_t busType);
  uint8_t GetBusType(uint8_t busId) const;
  const Taddress_remote_list_event_daq_struct* FindEventList(uint8_t listId) const;
  const Tlookup_table_struct* FindLookupTable(uint8_t tableId) const;
  Tmodule_struct& GetVirtualModule();

  uint32_t BlockLength() const { return blockLength_; }
  const std::string& Block() const { return block_; }
  Ttarget_vehicle_struct& Structure() { return structure_; }
  const Ttarget_vehicle_struct& Structure() const { return structure_; }

 private:
  TyvdDataChannel* reader_;
  TyvdRoot* root_;
  uint32_t blockLength_ = 0;
  std::string block_;
  Ttarget_vehicle_struct structure_;
};
