#pragma once
// ISO 15765-2 segmentation and the SAE J1939 transport protocol, on the
// primitives each backend provides.
#include <cstdint>

#include "canlib/CanBackend.h"
#include "canlib/TessbusRecords.h"

namespace tessbus {

// Segmented send: a first frame announcing length + 1 (the service byte
// counts), the flow control, then consecutive frames of 7 bytes.
// waitAfterWrite: 30 ms after each consecutive frame of a 0x2E service.
int isoTpSend(CanBackend& backend, const TChannelMessageRec& rec, uint8_t service, const uint8_t* data, int32_t length,
              bool waitAfterWrite);

// Classifies the frames kept by a segmented reception; the caller has read
// a frame with RxId and hands it over here to be stored at Data[8 k].
class IsoTpReception {
 public:
  enum class Step { More, Complete, Overflow };
  // flowControl: a first frame arrived, the caller sends the flow control.
  Step keep(TChannelMessageRec& rec, const uint8_t frame[8], bool& flowControl);
  // The frames kept so far: the next one goes to Data[8 * kept()].
  int32_t kept() const { return kept_; }

 private:
  uint16_t total_ = 0;
  uint16_t received_ = 0;
  int32_t kept_ = 0;
};

// A copy of rec with TxId = FlowControlId and Data = 0x30 0 0 0 0 0 0 0.
void buildFlowControl(const TChannelMessageRec& rec, TChannelMessageRec& fc);

int j1939SendSimpleMessage(CanBackend& backend, TChannelMessageRec& rec);
int j1939ReadMessage(CanBackend& backend, TChannelMessageRec& rec);
int j1939ReadSpecific(CanBackend& backend, TChannelMessageRec& rec);

// Answers of SAE J1939-21 to the TP.CM request to send `rts` (its 8 bytes).
// The packets the sender may send after packet `sent` for one clear-to-send:
// the rest, or fewer when the RTS limits them (its byte 4, 0xFF: no limit).
uint8_t j1939PacketsToGrant(const uint8_t rts[8], uint32_t sent);
// Clear to send: 17, the packet count, the next packet's number, 0xFF 0xFF,
// the parameter group.
void j1939ClearToSend(const uint8_t rts[8], uint8_t count, uint8_t next, uint8_t out[8]);
// End of message acknowledgement: 19, the size, the packet count, 0xFF, the
// parameter group.
void j1939EndOfMessage(const uint8_t rts[8], uint8_t out[8]);

// Enters a source address found by a backend's collect (0-248 only, first entry wins).
void j1939AddResponder(uint8_t address, uint16_t length);

}  // namespace tessbus
