#pragma once
// A simulated Q-Dek I/O module on the simulated CAN bus: it answers the module
// command protocol (requests 0x7E5, replies 0x7E4), keeps and stores its
// configuration, switches bit rate, sends its channel frames, streams
// calibration samples and takes firmware through its bootloader.
//
// Choices the protocol leaves to the modules (one place, here):
// - Module states reported by the presence ping (byte 2): 0 waiting, 1
//   configuration, 2 programming (also after power-up when an update was left
//   unfinished), 64 calibration.
// - A command that needs configuration mode, or names another node, is met
//   with silence; `incorrectModeReplies` makes the module answer 255/2
//   ("incorrect mode") instead.
// - A fresh module has node number 1, bit rate 500 kbit/s, vendor 0x00000051,
//   product "QDek" (0x5144656B), revision 4.2.0.0, boot B 0.05, flash F 0.26.
// - Bit timing: 21 arms the switch delay, 19 names the rate; the module
//   switches `switch delay` ms after 21 (at once after its reply to 19 when
//   that comes later) and restarts in waiting mode. 23 stores the new rate
//   with the rest.
// - Wake-up (208) byte 5 = 2 and sleep (210) byte 5 = 42 are taken as they
//   come; the frames on those identifiers are ignored.
// - Identifiers are kept as the four bytes of the configuration frames; a
//   channel frame whose identifier is beyond 11 bits goes out as an extended
//   (29-bit) frame.
// - 0x81 (node number warning) is sent only when a test calls
//   sendNodeWarning().
// - Channel frames go out in waiting mode at the configured rates, from the
//   values in `inputs`. A module with no fast channel would leave the bus
//   quiet, so every module also sends its digital-inputs status at least every
//   50 ms unless that group is "not used" and `heartbeat` is off.
// - Calibration samples: 25 frames per channel and second (one every 40 ms),
//   bytes 0 and 7 are the channel index and 0.
// - Stored ADC nominal counts are reported sign-extended from bit 17 (the tool
//   writes negatives as an 18-bit ones' complement).
// - Firmware: up to 0x7FFFF bytes, package size `packageSize` (default 1024),
//   the module stays answering after 131 and runs the new flash version.
// - Seed and key: the key is ModuleSecurityKey(seed) of the tool's
//   ModuleSecurity.h (one function, shared).
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "SimWorld.h"

namespace simbus {

class SimIoModule : public Node {
 public:
  enum State : uint8_t { Waiting = 0, Configuration = 1, Programming = 2, Calibrating = 64 };

  struct Group {
    uint32_t id = 0;
    uint8_t rate = 0x53;  // 500 ms
    uint8_t flags = 0x02;
  };

  // Everything 23 (store) persists.
  struct Config {
    uint8_t node = 1;
    int32_t bitRate = 500000;
    uint32_t vendor = 0x51;
    uint32_t product = 0x5144656B;
    std::array<uint8_t, 4> revision{4, 2, 0, 0};
    uint32_t serial = 0;
    std::array<Group, 9> groups{};  // 160/161 ... 174/175
    uint32_t outputId = 0x400;
    uint8_t outputPins12 = 0, outputPins34 = 0;
    uint32_t wakeUpId = 0x100, sleepId = 0x101;
    uint8_t sleepMode = 1, sleepTime = 10;
    uint8_t hwRange = 1;
    std::array<uint8_t, 8> swRange{2, 2, 2, 2, 2, 2, 2, 2};
    uint8_t tcType = 1;
  };

  struct Inputs {
    std::array<int16_t, 8> adc{};  // live counts
    std::array<int16_t, 8> tc{};
    std::array<uint32_t, 3> pins{};
    uint8_t digital = 0;
    // Calibration samples: 24-bit counts of ADC0-7, TC0-7, CJC_TCadc, CJC_Tsensor.
    std::array<int32_t, 18> calibration{};
    std::array<int32_t, 18> calibrationNoise{};  // first readings swing by +-noise
  };

  struct CalPoint {
    uint32_t measured = 0;  // 24 bits as sent
    uint32_t nominal = 0;
  };

  explicit SimIoModule(uint32_t serial, uint8_t node = 1);

  void onFrame(const Frame& frame) override;

  // Power: a cycle drops what was not stored and comes back in waiting mode
  // (or programming state when an update was left unfinished).
  void powerCycle();
  void sendNodeWarning();
  // Starts the periodic channel frames (call once the module is on a bus).
  void start();
  // After editConfig(): the channel frames follow the new rates.
  void reschedule();

  State state() const { return state_; }
  const Config& config() const { return config_; }
  const Config& stored() const { return stored_; }
  Config& editConfig() { return config_; }
  uint8_t flashLetter = 'F', flashHi = 0, flashLo = 26;
  uint8_t bootLetter = 'B', bootHi = 0, bootLo = 5;

  Inputs inputs;
  std::array<std::vector<CalPoint>, 16> calPoints;  // stored in flash by 240/2
  std::array<std::vector<CalPoint>, 16> calPending;

  // --- fault injection
  std::map<uint8_t, std::pair<uint8_t, uint8_t>> errorReplies;  // command -> (code, specific)
  std::map<uint8_t, int> silentFor;                             // command -> replies to swallow (-1 all)
  // 240 sub-command -> requests lost on the way (-1 all): neither done nor answered.
  std::map<uint8_t, int> lostCalibration;
  std::map<uint8_t, int64_t> lateReplyUs;  // command -> reply delay
  bool incorrectModeReplies = false;
  bool heartbeat = true;
  int64_t replyDelayUs = 1000;
  // One sample frame per channel in this period while calibrating.
  int64_t calibrationFramePeriodUs = 40000;

  // --- bootloader
  uint32_t packageSize = 1024;
  std::map<uint32_t, uint8_t> programmed;  // image taken by the last successful 131
  bool updateUnfinished = false;
  int packagesAccepted = 0;

 private:
  void reply(uint8_t cmd, std::initializer_list<uint8_t> bytes);
  void replyStatus(uint8_t cmd, uint8_t code, uint8_t specific = 0) { reply(cmd, {cmd, code, specific}); }
  bool needsConfig(uint8_t cmd);
  void handleRequest(const Frame& f);
  void handleCalibration(const Frame& f);
  void handleCalibrationPoint(const Frame& f);
  void handleBootloader(const Frame& f);
  void scheduleChannel(int group);
  void scheduleHeartbeat();
  void scheduleCalibrationFrames();
  void sendGroupFrame(int group);
  void applyBitRateSwitch();

  Config config_;
  Config stored_;
  State state_ = Waiting;
  uint64_t epoch_ = 0;  // bumps on power cycle and reconfiguration: stale timers stop
  int64_t switchAtUs_ = -1;
  int32_t pendingBitRate_ = 0;
  bool started_ = false;
  uint32_t calSampleIndex_ = 0;
  int64_t calDueUs_ = 0;  // when the last sample frame fell due

  // bootloader state
  bool seedGiven_ = false, keyOk_ = false;
  uint32_t seed_ = 0;
  uint32_t firmwareLength_ = 0;
  std::vector<uint8_t> package_;
  bool packageOpen_ = false;
  std::map<uint32_t, uint8_t> receiving_;
  uint32_t received_ = 0;
  uint16_t totalSum_ = 0;
};

}  // namespace simbus
