/*
 * Simulates an I/O module that is configured, calibrated and reprogrammed over the bus. onFrame
 * takes calibration points on 0x2F3 and requests on 0x7E5, and answers leave on 0x7E4; the state
 * decides which requests have an effect. Requests change config_, which is lost at a power cycle
 * unless command 23 has copied it to stored_. Cyclic frames come from callbacks that re-arm
 * themselves and carry the epoch_ they were made in, so raising epoch_ retires them all. An update
 * runs through commands 128, 129, 132 and 130, then 133, 134 and 135 for each package, and 131 to
 * finish.
 */
#include "SimIoModule.h"

#include <algorithm>

#include "moduletool/ModuleSecurity.h"

namespace simbus {

namespace {

constexpr uint32_t kRequestId = 0x7E5;
constexpr uint32_t kReplyId = 0x7E4;
constexpr uint32_t kCalPointId = 0x2F3;

// Low byte first: 01 02 00 00 reads as 0x201. The top byte is widened before its shift, which
// could otherwise run into the sign bit of int.
uint32_t u32(const uint8_t* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24); }

// The high digit is a factor from 1 to 9 and the low digit a decimal exponent from 1 to 7, giving
// factor * 10^(exponent - 1) ms. 0x52 is 50 ms and 0x15 is 10 s. Other codes return -1.
int64_t ratePeriodUs(uint8_t code) {
  int i = code >> 4, k = code & 15;
  if (i < 1 || i > 9 || k < 1 || k > 7) return -1;
  int64_t ms = i;
  for (int n = 1; n < k; ++n) ms *= 10;
  return ms * 1000;
}

// The index is the position in the table, so 2 gives 500,000. Beyond the table the result is 0,
// which command 19 takes as invalid.
int32_t bitRateOfIndex(uint8_t index) {
  static const int32_t rates[] = {1000000, 800000, 500000, 250000, 125000, 100000, 50000, 20000, 10000};
  return index < 9 ? rates[index] : 0;
}

// An identifier beyond 11 bits goes out as an extended frame.
Frame frame8(uint32_t id, const uint8_t* bytes, uint8_t dlc = 8) {
  Frame f;
  f.id = id;
  f.extended = id > 0x7FF;
  f.dlc = dlc;
  std::copy(bytes, bytes + dlc, f.data);
  return f;
}

}  // namespace

// Builds the defaults from the node number. Node 2, for example, gets 0x191 for its first group
// and 0x202 as output identifier. No frame is sent until start().
SimIoModule::SimIoModule(uint32_t serial, uint8_t node) {
  config_.serial = serial;
  config_.node = node;
  // Default identifiers: ADC 0x181/0x182, TC 0x183/0x184, digital 0x185,
  // pins 0x186-0x188, offset per node so fresh modules do not collide.
  for (int g = 0; g < 9; ++g) config_.groups[static_cast<size_t>(g)].id = 0x180 + 0x10 * (node - 1) + g + 1;
  config_.groups[4].rate = 0x15;  // digital-inputs status: not used
  config_.outputId = 0x200 + node;
  config_.wakeUpId = 0x100;
  config_.sleepId = 0x101;
  for (int g = 5; g < 9; ++g) config_.groups[static_cast<size_t>(g)].flags = 0x00;  // pins not used
  // Must come last: a power cycle before any command 23 falls back to this copy.
  stored_ = config_;
}

void SimIoModule::start() {
  // A second start would arm a second set of callbacks in the same epoch, and each cyclic frame
  // would go out twice.
  if (started_) return;
  started_ = true;
  for (int g = 0; g < 9; ++g) scheduleChannel(g);
  scheduleHeartbeat();
}

void SimIoModule::reschedule() {
  // Callbacks already queued see a different epoch and end without re-arming; without this step
  // old and new ones would run side by side. A bit-rate switch still waiting is dropped as well.
  ++epoch_;
  for (int g = 0; g < 9; ++g) scheduleChannel(g);
  scheduleHeartbeat();
}

void SimIoModule::powerCycle() {
  ++epoch_;
  config_ = stored_;
  bitRate = stored_.bitRate;
  switchAtUs_ = -1;
  // An update that was started but not completed by command 131 brings the module up in its
  // bootloader state again.
  state_ = updateUnfinished ? Programming : Waiting;
  seedGiven_ = keyOk_ = packageOpen_ = false;
  // Calibration edits that were not saved are lost, while the saved calPoints stay.
  calPending = {};
  if (started_) {
    for (int g = 0; g < 9; ++g) scheduleChannel(g);
    scheduleHeartbeat();
  }
}

void SimIoModule::sendNodeWarning() {
  // Byte 4 carries the node number. The frame does not pass through reply(), so the switches that
  // silence or alter replies have no effect on it.
  uint8_t b[8] = {0, 0, 0, 0, config_.node, 0, 0, 0};
  send(frame8(0x81, b));
}

void SimIoModule::reply(uint8_t cmd, std::initializer_list<uint8_t> bytes) {
  auto s = silentFor.find(cmd);
  // A positive count swallows that many replies and then lets them through; a negative one
  // swallows them for good. Only the answer is suppressed: what the command did to the module
  // stands.
  if (s != silentFor.end() && s->second != 0) {
    if (s->second > 0) --s->second;
    return;
  }
  uint8_t b[8] = {};
  std::copy(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 8), b);
  auto e = errorReplies.find(cmd);
  // Overwrites bytes 1 and 2 whatever the command normally puts there and keeps the rest of the
  // reply.
  if (e != errorReplies.end()) {
    b[1] = e->second.first;
    b[2] = e->second.second;
  }
  auto late = lateReplyUs.find(cmd);
  // Replies of several modules follow each other by the node number so a
  // broadcast collects them in a stable order.
  int64_t delay = late != lateReplyUs.end() ? late->second : replyDelayUs + 100 * config_.node;
  sendAfter(delay, frame8(kReplyId, b));
}

// Gate for commands that need Configuration. Elsewhere the command is dropped, with an error
// answer only if incorrectModeReplies is set. Because it may send, callers test the node number
// first, so that a module that was not addressed stays quiet.
bool SimIoModule::needsConfig(uint8_t cmd) {
  if (state_ == Configuration) return true;
  if (incorrectModeReplies) replyStatus(cmd, 255, 2);
  return false;
}

void SimIoModule::onFrame(const Frame& f) {
  if (f.extended || f.dlc < 1) return;
  if (f.id == kCalPointId) {
    handleCalibrationPoint(f);
    return;
  }
  if (f.id != kRequestId) return;
  // In Programming, 131 to 135 go to the bootloader and everything else still reaches
  // handleRequest. Command 132 therefore has no effect during an update, and 131 and 133 to 135
  // have none outside one.
  if (state_ == Programming && f.data[0] >= 131 && f.data[0] <= 135) {
    handleBootloader(f);
    return;
  }
  handleRequest(f);
}

// Commands without a node or serial check act on every module that hears them in the right state.
// To configure a single one, the caller selects it by serial number with command 67.
void SimIoModule::handleRequest(const Frame& f) {
  const uint8_t* d = f.data;
  const uint8_t cmd = d[0];
  Config& c = config_;
  switch (cmd) {
    case 4:
      if (state_ == Programming && d[1] == 0) {
        // Abort of an update: the old flash is still there, the module waits.
        packageOpen_ = false;
      }
      state_ = d[1] == 1 ? Configuration : Waiting;
      // Any command 4 discards the key, so commands 128 and 129 have to be repeated before the
      // next update.
      seedGiven_ = keyOk_ = false;
      break;
    case 67:
      // A module whose serial differs stays in its state, and no answer is sent in either case.
      if (u32(d + 1) == c.serial) state_ = Configuration;
      break;
    case 96:
      reply(96, {96, c.node, uint8_t(state_)});
      break;
    case 90:
    case 91:
    case 93: {
      uint32_t v = cmd == 90 ? c.vendor : cmd == 91 ? c.product : c.serial;
      reply(cmd, {cmd, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24), c.node, 0, 0});
      break;
    }
    case 92:
      reply(92, {92, c.revision[0], c.revision[1], c.revision[2], c.revision[3], c.node, 0, 0});
      break;
    case 212:
      reply(212, {212, c.node, bootLetter, bootHi, bootLo, flashLetter, flashHi, flashLo});
      break;
    case 215:
      reply(215, {215, c.node, c.sleepMode, c.sleepTime, 0, 0, 0, 0});
      break;
    case 17:
      if (!needsConfig(cmd)) break;
      if (d[1] < 1 || d[1] > 127) {
        replyStatus(17, 1);
        break;
      }
      // Answered while config_ still holds the old node number; the new one applies from the next
      // line on.
      replyStatus(17, 0);
      c.node = d[1];
      break;
    case 19:
      if (!needsConfig(cmd)) break;
      // A nonzero d[1] is reported as 3 even if the index is bad too; a bad index alone gives 4.
      if (d[1] != 0 || bitRateOfIndex(d[2]) == 0) {
        replyStatus(19, 255, d[1] != 0 ? 3 : 4);
        break;
      }
      replyStatus(19, 0);
      pendingBitRate_ = bitRateOfIndex(d[2]);
      applyBitRateSwitch();
      break;
    case 21:
      if (state_ != Configuration) break;
      // A 16-bit delay in ms, low byte first: E8 03 is 1,000 ms. It has to arrive before command
      // 19, which reads the time when it plans the switch.
      switchAtUs_ = world().nowUs() + int64_t(d[1] | (d[2] << 8)) * 1000;
      break;
    case 23:
      if (!needsConfig(cmd)) break;
      replyStatus(23, 0);
      stored_ = c;
      // config_ takes over the new rate only when the switch happens, so a save before that moment
      // must fetch it from the pending value.
      if (pendingBitRate_) stored_.bitRate = pendingBitRate_;
      break;
    case 144:
    case 145:
    case 147:
      // Tests the state directly instead of calling needsConfig, so these writes are silent
      // whether they succeed or not.
      if (state_ != Configuration) break;
      (cmd == 144 ? c.vendor : cmd == 145 ? c.product : c.serial) = u32(d + 1);
      break;
    case 146:
      if (state_ != Configuration) break;
      std::copy(d + 1, d + 5, c.revision.begin());
      break;
    case 160:
    case 162:
    case 164:
    case 166:
    case 168:
    case 170:
    case 172:
    case 174: {
      if (!needsConfig(cmd)) break;
      const uint8_t rate = d[5];
      if (ratePeriodUs(rate) < 0 && !(cmd == 168 && rate == 0x15)) {
        replyStatus(cmd, 5);
        break;
      }
      // The even commands map onto the groups in order: 160 is group 0, 168 group 4 and 174 group
      // 7.
      auto& g = c.groups[static_cast<size_t>((cmd - 160) / 2)];
      g.id = u32(d + 1);
      g.rate = rate;
      g.flags = d[6];
      replyStatus(cmd, 0);
      // The new rate and flags take effect at once because all timers are restarted, those of the
      // unchanged groups included.
      ++epoch_;
      for (int i = 0; i < 9; ++i) scheduleChannel(i);
      scheduleHeartbeat();
      break;
    }
    case 161:
    case 163:
    case 165:
    case 167:
    case 169:
    case 171:
    case 173:
    case 175: {
      // Reads the group that the command one lower writes, in any state. No node is checked, so
      // every module answers, and the last byte tells the answers apart.
      const auto& g = c.groups[static_cast<size_t>((cmd - 161) / 2)];
      reply(cmd, {cmd, uint8_t(g.id), uint8_t(g.id >> 8), uint8_t(g.id >> 16), uint8_t(g.id >> 24), g.rate, g.flags,
                  c.node});
      break;
    }
    case 192:
      if (!needsConfig(cmd)) break;
      c.outputId = u32(d + 1);
      c.outputPins12 = d[6];
      c.outputPins34 = d[7];
      replyStatus(192, 0);
      break;
    case 193:
      if (d[1] != c.node) break;
      reply(193, {193, uint8_t(c.outputId), uint8_t(c.outputId >> 8), uint8_t(c.outputId >> 16),
                  uint8_t(c.outputId >> 24), 0, c.outputPins12, c.outputPins34});
      break;
    case 208:
    case 210:
      if (!needsConfig(cmd)) break;
      (cmd == 208 ? c.wakeUpId : c.sleepId) = u32(d + 1);
      reply(cmd, {cmd, 0});
      break;
    case 214:
      // The node is compared first: needsConfig may send an error, which must come from the
      // addressed module only.
      if (d[1] != c.node || !needsConfig(cmd)) break;
      c.sleepMode = d[2];
      c.sleepTime = d[3];
      reply(214, {214, 0});
      break;
    case 242:
      if (d[1] != c.node || !needsConfig(cmd)) break;
      if (d[2] < 1 || d[2] > 2) {
        replyStatus(242, 20);
        break;
      }
      c.hwRange = d[2];
      replyStatus(242, 0);
      break;
    case 243:
      if (d[1] == c.node) reply(243, {243, 0, c.hwRange});
      break;
    case 244:
      if (d[1] != c.node || !needsConfig(cmd)) break;
      if (d[2] > 7 || d[3] > 2) {
        // A bad channel is reported as 1 and takes precedence over a bad range, 20.
        replyStatus(244, d[2] > 7 ? 1 : 20);
        break;
      }
      c.swRange[d[2]] = d[3];
      replyStatus(244, 0);
      break;
    case 245:
      if (d[1] == c.node && d[2] < 8) reply(245, {245, 0, d[2], c.swRange[d[2]]});
      break;
    case 246:
      if (d[1] != c.node || !needsConfig(cmd)) break;
      if (d[2] < 1 || d[2] > 7) {
        replyStatus(246, 20);
        break;
      }
      c.tcType = d[2];
      replyStatus(246, 0);
      break;
    case 247:
      if (d[1] == c.node) reply(247, {247, 0, c.tcType});
      break;
    case 240:
    case 241:
      handleCalibration(f);
      break;
    case 128:
      if (!needsConfig(cmd)) break;
      // The product wraps at 32 bits. Adding the clock makes the seed depend on the moment of the
      // request as well as on the serial number.
      seed_ = 0x1234567u * (c.serial | 1) + uint32_t(world().nowUs());
      seedGiven_ = true;
      reply(128, {128, 0, uint8_t(seed_), uint8_t(seed_ >> 8), uint8_t(seed_ >> 16), uint8_t(seed_ >> 24)});
      break;
    case 129:
      // Nothing is answered here: a wrong key shows only when 136, 132 or 130 refuses. It also
      // cancels a right key given earlier.
      if (state_ == Configuration && seedGiven_) keyOk_ = u32(d + 1) == qdek::moduletool::ModuleSecurityKey(seed_);
      break;
    case 136:
      if (!needsConfig(cmd)) break;
      if (!keyOk_) {
        replyStatus(136, 3);
        break;
      }
      reply(136, {136, 0, uint8_t(packageSize), uint8_t(packageSize >> 8), uint8_t(packageSize >> 16),
                  uint8_t(packageSize >> 24)});
      break;
    case 132: {
      if (!needsConfig(cmd)) break;
      // A 24-bit length, low byte first, that must fill whole packages. With packageSize 256,
      // 1,000 leaves 232 bytes over and gets status 5, while 1,024 is accepted. A packageSize of 0
      // skips that test, which would divide by zero.
      const uint32_t length = d[1] | (d[2] << 8) | (d[3] << 16);
      if (!keyOk_)
        replyStatus(132, 2);
      else if (length < 16)
        replyStatus(132, 4);
      else if (length > 0x80000 || (packageSize && length % packageSize))
        replyStatus(132, 5);
      else {
        firmwareLength_ = length;
        replyStatus(132, 0);
      }
      break;
    }
    case 130:
      if (!needsConfig(cmd)) break;
      // Needs the key, a length accepted by 132 and the module's own serial number; any one
      // missing gives the same status 2.
      if (!keyOk_ || firmwareLength_ == 0 || u32(d + 1) != c.serial) {
        replyStatus(130, 2);
        break;
      }
      state_ = Programming;
      // Stays set until 131 succeeds, so a power cycle in between returns to Programming.
      updateUnfinished = true;
      receiving_.clear();
      received_ = 0;
      totalSum_ = 0;
      packagesAccepted = 0;
      replyStatus(130, 0);
      break;
    default:
      break;
  }
}

// Receives the firmware in packages: 133 opens one, 134 adds up to 6 bytes without an answer, 135
// checks and keeps it. Command 131 checks the whole image and ends the update.
void SimIoModule::handleBootloader(const Frame& f) {
  const uint8_t* d = f.data;
  switch (d[0]) {
    case 133:
      if (packageOpen_) {
        replyStatus(133, 6);
        break;
      }
      if (u32(d + 1) != packageSize) {
        replyStatus(133, 5);
        break;
      }
      package_.clear();
      packageOpen_ = true;
      replyStatus(133, 0);
      break;
    case 134: {
      if (!packageOpen_) break;
      // The index counts frames within the package and wraps at 256: after 12 bytes the next frame
      // must carry 2.
      const size_t expectedIndex = (package_.size() / 6) & 0xFF;
      if (d[1] != expectedIndex) {
        packageOpen_ = false;  // a lost frame: the package fails at 135
        // One byte more than a package can hold is the mark for a lost frame. Normal filling
        // cannot reach that size, so 135 can tell this case, status 10, from a package never
        // opened, status 9.
        package_.assign(packageSize + 1, 0);
        break;
      }
      // Limits the last frame to what is still needed: at 256 bytes, the 43rd frame adds 4. The
      // inner min keeps the unsigned subtraction from wrapping.
      const size_t take = std::min<size_t>(6, packageSize - std::min<size_t>(packageSize, package_.size()));
      package_.insert(package_.end(), d + 2, d + 2 + take);
      break;
    }
    case 135: {
      if (!packageOpen_ && package_.size() != packageSize + 1) {
        replyStatus(135, 9);
        break;
      }
      // Closed whatever the checks below find, so a failed package has to begin again with 133.
      packageOpen_ = false;
      if (package_.size() < packageSize) {
        replyStatus(135, 4);
        break;
      }
      if (package_.size() > packageSize) {
        replyStatus(135, 10);
        break;
      }
      // Plain 16-bit sum of the bytes, compared with d[1] and d[2], low byte first: 256 bytes of
      // 0xFF give 0xFF00, sent as 00 FF.
      uint16_t sum = 0;
      for (uint8_t b : package_) sum = uint16_t(sum + b);
      if (sum != uint16_t(d[1] | (d[2] << 8))) {
        replyStatus(135, 8);
        break;
      }
      // Reached only after all checks, so a rejected package leaves the image, its length and the
      // total sum unchanged and can be sent again.
      for (size_t i = 0; i < package_.size(); ++i) receiving_[received_ + uint32_t(i)] = package_[i];
      received_ += uint32_t(package_.size());
      totalSum_ = uint16_t(totalSum_ + sum);
      ++packagesAccepted;
      replyStatus(135, 0);
      break;
    }
    case 131: {
      // Serial, length and total sum are checked in that order. A failure leaves the module in
      // Programming with the data received so far.
      if (u32(d + 1) != config_.serial) {
        replyStatus(131, 2);
        break;
      }
      if (received_ < firmwareLength_) {
        replyStatus(131, 4);
        break;
      }
      if (totalSum_ != uint16_t(d[5] | (d[6] << 8))) {
        replyStatus(131, 8);
        break;
      }
      programmed = receiving_;
      updateUnfinished = false;
      // Addresses count from the start of the transferred image. One that was not sent reads as
      // 0xFF, so an image of 0x8000 bytes sets the three flash version fields to 0xFF. Testing
      // with count() first keeps the lookup from adding entries.
      auto at = [&](uint32_t a) { return programmed.count(a) ? programmed[a] : uint8_t(0xFF); };
      flashLetter = at(0x10400);
      flashHi = at(0x10401);
      flashLo = at(0x10402);
      bootLetter = at(0x1800);
      bootHi = at(0x1801);
      bootLo = at(0x1802);
      state_ = Waiting;
      replyStatus(131, 0);
      break;
    }
    default:
      break;
  }
}

void SimIoModule::handleCalibration(const Frame& f) {
  const uint8_t* d = f.data;
  if (d[0] == 241) {
    if (d[1] != config_.node || state_ != Calibrating) return;
    if (d[2] > 15) {
      replyStatus(241, 13);
      return;
    }
    const auto& points = calPoints[d[2]];
    // Points are numbered from 1, hence the subtraction below.
    if (d[3] < 1 || d[3] > points.size()) {
      replyStatus(241, 14);
      return;
    }
    const CalPoint& p = points[d[3] - 1u];
    uint32_t nominal = p.nominal;
    // Analog nominals are 18-bit counts; report them sign-extended.
    if (d[2] < 8 && (nominal & 0x20000)) nominal |= 0xFC0000;
    reply(241, {241, 0, uint8_t(p.measured), uint8_t(p.measured >> 8), uint8_t(p.measured >> 16), uint8_t(nominal),
                uint8_t(nominal >> 8), uint8_t(nominal >> 16)});
    return;
  }
  const uint8_t sub = d[1], node = d[2], channel = d[3];
  if (node != config_.node) return;
  // Counts like silentFor, but here the request itself is lost: it neither changes anything nor
  // gets an answer.
  if (auto lost = lostCalibration.find(sub); lost != lostCalibration.end() && lost->second != 0) {
    if (lost->second > 0) --lost->second;
    return;
  }
  switch (sub) {
    case 0:
      if (state_ == Calibrating) state_ = Configuration;
      // Restarts the group and heartbeat timers that sub-command 1 stopped. This one sends no
      // answer.
      ++epoch_;
      for (int i = 0; i < 9; ++i) scheduleChannel(i);
      scheduleHeartbeat();
      break;
    case 1:
      if (!needsConfig(240)) return;
      state_ = Calibrating;
      // Edits go to a copy. Command 241 reads calPoints, so new points show up there only after
      // sub-command 2 has saved them.
      calPending = calPoints;
      // Stops the group and heartbeat frames for the duration of the calibration; only calibration
      // frames are scheduled again below.
      ++epoch_;
      replyStatus(240, 0);
      scheduleCalibrationFrames();
      break;
    case 2:
      if (state_ != Calibrating) return;
      calPoints = calPending;
      replyStatus(240, 0);
      break;
    case 3:
    case 6:
      if (state_ != Calibrating) return;
      if (channel > 15) {
        replyStatus(240, 13);
        return;
      }
      // Sub-command 3 empties the channel and so reports 0 points; 6 leaves it alone and reports
      // how many have arrived.
      if (sub == 3) calPending[channel].clear();
      reply(240, {240, 0, 0, uint8_t(calPending[channel].size())});
      break;
    default:
      replyStatus(240, 11);
      break;
  }
}

void SimIoModule::handleCalibrationPoint(const Frame& f) {
  if (state_ != Calibrating || f.data[0] > 15) return;
  auto& points = calPending[f.data[0]];
  // Further points are dropped without an answer. The sender can find out how many were kept
  // through sub-command 6.
  if (points.size() >= 9) return;
  CalPoint p;
  p.measured = f.data[1] | (f.data[2] << 8) | (uint32_t(f.data[3]) << 16);
  p.nominal = f.data[4] | (f.data[5] << 8) | (uint32_t(f.data[6]) << 16);
  points.push_back(p);
}

void SimIoModule::applyBitRateSwitch() {
  const int64_t now = world().nowUs();
  // Not before the reply delay plus 1 ms, and not before the time set by command 21. At 10,000 us
  // with a reply delay of 500 us the switch falls at 11,500 us unless 21 asked for later.
  const int64_t at = std::max(now + replyDelayUs + 1000, switchAtUs_ < 0 ? now : switchAtUs_);
  const uint64_t epoch = epoch_;
  const int32_t rate = pendingBitRate_;
  world().schedule(at, [this, epoch, rate] {
    if (epoch_ != epoch) return;
    bitRate = rate;
    config_.bitRate = rate;
    // The controller restarts at the new rate in waiting mode.
    if (state_ == Configuration) state_ = Waiting;
  });
}

void SimIoModule::scheduleChannel(int group) {
  if (!started_) return;
  const auto& g = config_.groups[static_cast<size_t>(group)];
  // The digital groups send only when marked used; analog and thermocouple
  // groups always send.
  if (group >= 4 && !(g.flags & 0x80)) return;
  const int64_t period = ratePeriodUs(g.rate);
  // A rate code without a valid period ends the chain for this group until the timers are next
  // restarted.
  if (period <= 0) return;
  const uint64_t epoch = epoch_;
  world().scheduleIn(period, [this, group, epoch] {
    if (epoch_ != epoch) return;
    // Outside Waiting the frame is left out but the timer runs on, so sending resumes in step
    // without a restart.
    if (state_ == Waiting) sendGroupFrame(group);
    scheduleChannel(group);
  });
}

// Sends the digital inputs every 50 ms under the identifier of group 4, whether or not that group
// is marked used. It runs in Configuration too, where the group frames pause.
void SimIoModule::scheduleHeartbeat() {
  if (!started_ || !heartbeat) return;
  const uint64_t epoch = epoch_;
  world().scheduleIn(50000, [this, epoch] {
    if (epoch_ != epoch) return;
    if (state_ != Calibrating && state_ != Programming) {
      uint8_t b[8] = {inputs.digital};
      send(frame8(config_.groups[4].id, b, 1));
    }
    scheduleHeartbeat();
  });
}

void SimIoModule::sendGroupFrame(int group) {
  const auto& g = config_.groups[static_cast<size_t>(group)];
  const bool intel = g.flags & 0x02;
  uint8_t b[8] = {};
  // Flag 0x02 puts the low byte first: 0x1234 goes out as 34 12 with it and as 12 34 without.
  auto put16 = [&](int at, int16_t v) {
    const uint16_t u = uint16_t(v);
    b[at + (intel ? 0 : 1)] = uint8_t(u);
    b[at + (intel ? 1 : 0)] = uint8_t(u >> 8);
  };
  uint8_t dlc = 8;
  if (group < 4) {
    const auto& src = group < 2 ? inputs.adc : inputs.tc;
    // Each source fills two groups of four values, so group 3 carries thermocouple values 4 to 7.
    const int base = (group % 2) * 4;
    for (int i = 0; i < 4; ++i) put16(2 * i, src[static_cast<size_t>(base + i)]);
  } else if (group == 4) {
    b[0] = inputs.digital;
    dlc = 1;
  } else {
    // Groups 5 to 8 each send one 32-bit pin value, in the byte order the flag selects.
    const uint32_t v = inputs.pins[static_cast<size_t>(group - 5)];
    for (int i = 0; i < 4; ++i) b[intel ? i : 3 - i] = uint8_t(v >> (8 * i));
    dlc = 4;
  }
  send(frame8(g.id, b, dlc));
}

void SimIoModule::scheduleCalibrationFrames() {
  const uint64_t epoch = epoch_;
  // One frame per channel per period, spread over the period, each due a step
  // after the one before rather than after the moment it went out: in real
  // time the world catches up in bursts, and the frames keep their rate.
  const int64_t step = std::max<int64_t>(1, calibrationFramePeriodUs / 18);
  const int64_t now = world().nowUs();
  // With a period of 18,000 us the step is 1,000 us. A due time more than ten periods behind, as
  // after a long pause between calibrations, starts afresh from now instead of sending the whole
  // backlog.
  calDueUs_ = calDueUs_ < now - 10 * std::max<int64_t>(step, calibrationFramePeriodUs) ? now + step : calDueUs_ + step;
  world().schedule(calDueUs_, [this, epoch] {
    if (epoch_ != epoch || state_ != Calibrating) return;
    const uint32_t ch = calSampleIndex_ % 18;
    const uint32_t round = calSampleIndex_ / 18;
    ++calSampleIndex_;
    const int32_t noise = inputs.calibrationNoise[ch];
    // The noise cycles through minus, zero and plus from round to round: a value of 1,000 with
    // noise 5 gives 995, 1,000, 1,005. The second value in the frame stays free of it.
    const int32_t first = inputs.calibration[ch] + (noise ? int32_t(round % 3) * noise - noise : 0);
    const int32_t second = inputs.calibration[ch];
    uint8_t b[8] = {uint8_t(ch),     uint8_t(first),       uint8_t(first >> 8),   uint8_t(first >> 16),
                    uint8_t(second), uint8_t(second >> 8), uint8_t(second >> 16), 0};
    send(frame8(0x3E0 + ch, b));
    scheduleCalibrationFrames();
  });
}

}  // namespace simbus
