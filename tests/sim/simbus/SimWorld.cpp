/*
 * Runs a virtual CAN network on one clock, which either jumps from event to event or follows the
 * wall clock. A frame sent by a port or node goes through Bus::transmit, which stamps it, queues
 * it at the other ports and calls the other nodes; their delayed answers become events that runDue
 * carries out in time order. Reading a port or advancing the clock is what makes due events run.
 * One recursive lock guards the shared state, since events and nodes call back into the world
 * while it is held.
 */
#include "SimWorld.h"

#include <time.h>

#include <algorithm>
#include <atomic>

#include "canlib/platform/HostServices.h"

namespace simbus {
namespace {

// A monotonic clock, so setting the system time can't make the simulation jump.
int64_t wallNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Bits of a frame on the wire, without stuffing.
uint32_t frameBits(const Frame& f) { return (f.extended ? 67u : 47u) + 8u * f.dlc; }

}  // namespace

// ---- Frame -------------------------------------------------------------------

Frame Frame::make(uint32_t id, std::initializer_list<uint8_t> bytes, bool extended) {
  Frame f;
  f.id = id;
  f.extended = extended;
  for (uint8_t b : bytes) {
    // Bytes past the eighth are dropped.
    if (f.dlc == 8) break;
    f.data[f.dlc++] = b;
  }
  return f;
}

// ---- Port --------------------------------------------------------------------

bool Port::transmit(Frame frame) {
  if (!busOn) return false;
  return bus_.transmit(frame, this, nullptr, effectiveBitRate());
}

bool Port::pop(Frame& frame) {
  // Due events run first, so an answer whose time has come is in the queue before it is looked at.
  bus_.world().sync();
  // A read on a thread of its own meets frames another thread puts here.
  std::lock_guard<std::recursive_mutex> guard(bus_.world().lock());
  if (rx.empty()) return false;
  frame = rx.front();
  rx.pop_front();
  return true;
}

void Port::flush() {
  std::lock_guard<std::recursive_mutex> guard(bus_.world().lock());
  rx.clear();
}

int32_t Port::effectiveBitRate() const { return bitRate ? bitRate : bus_.bitRate; }

// ---- Node --------------------------------------------------------------------

World& Node::world() const { return bus_->world(); }

int32_t Node::effectiveBitRate() const { return bitRate ? bitRate : bus_->bitRate; }

void Node::send(Frame frame) {
  // A node has no bus until it is attached, and sending before that does nothing.
  if (silent || !bus_) return;
  bus_->transmit(frame, nullptr, this, effectiveBitRate());
}

void Node::sendAfter(int64_t delayUs, Frame frame) {
  if (silent || !bus_) return;
  Bus* bus = bus_;
  Node* self = this;
  bus->world().scheduleIn(delayUs, [bus, self, frame] {
    // Silence is tested again when the event fires, so a node silenced in the meantime doesn't
    // send an answer already scheduled. The event holds plain pointers, so the node must still
    // exist then.
    if (!self->silent) bus->transmit(frame, nullptr, self, self->effectiveBitRate());
  });
}

// ---- Bus ---------------------------------------------------------------------

Port& Bus::openPort(const std::string& group) {
  std::lock_guard<std::recursive_mutex> guard(world_.lock());
  // Ports are held by pointer, so the returned reference stays good while others are opened, up to
  // closePort or a reset.
  ports_.push_back(std::make_unique<Port>(*this, group));
  return *ports_.back();
}

void Bus::closePort(Port& port) {
  std::lock_guard<std::recursive_mutex> guard(world_.lock());
  ports_.erase(std::remove_if(ports_.begin(), ports_.end(), [&](const auto& p) { return p.get() == &port; }),
               ports_.end());
}

void Bus::attach(std::unique_ptr<Node> node) {
  std::lock_guard<std::recursive_mutex> guard(world_.lock());
  node->bus_ = this;
  nodes_.push_back(std::move(node));
}

bool Bus::transmit(Frame frame, const Port* fromPort, const Node* fromNode, int32_t rate) {
  std::lock_guard<std::recursive_mutex> guard(world_.lock());
  // The bus sets the time, and a value from the caller is overwritten.
  frame.timeUs = world_.nowUs();
  if (disconnected) return false;
  // The sender is told of success although the frame is lost. It appears neither in the wire log
  // nor in the bus load.
  if (dropNext > 0) {
    --dropNext;
    return true;
  }
  if (world_.keepWireLog) {
    // The older half goes at 200000 frames, which bounds the memory but shifts the positions of
    // the frames that remain.
    if (wire.size() >= 200000) wire.erase(wire.begin(), wire.begin() + 100000);
    wire.push_back(frame);
  }
  bits_.emplace_back(frame.timeUs, frameBits(frame));
  while (!bits_.empty() && bits_.front().first < frame.timeUs - 1000000) bits_.pop_front();

  if (fromPort) const_cast<Port*>(fromPort)->framesSent++;
  for (auto& p : ports_) {
    if (p.get() == fromPort || !p->busOn) continue;
    if (p->effectiveBitRate() != rate) {
      // A participant at another bit rate sees only garbled bits.
      p->errorFrames++;
      continue;
    }
    // A full queue keeps its old frames and loses the new one, which is counted as an overrun.
    if (p->rx.size() >= p->capacity) {
      p->overruns++;
      continue;
    }
    p->framesReceived++;
    p->rx.push_back(frame);
  }
  // Nodes may answer at once; iterate over a snapshot in case one attaches another.
  std::vector<Node*> nodes;
  for (auto& n : nodes_) nodes.push_back(n.get());
  // A node may transmit from onFrame, which enters this function again before the loop ends. The
  // sender doesn't get its own frame, and nodes at another rate see nothing.
  for (Node* n : nodes)
    if (n != fromNode && n->effectiveBitRate() == rate) n->onFrame(frame);
  return true;
}

// Load over the last second in hundredths of a percent, capped at 10000. At 500000 bit/s, 1000
// standard frames of 8 bytes have 111 bits each, so 111000 * 10000 / 500000 = 2220, or 22.2 %.
uint32_t Bus::busLoad() const {
  int64_t now = world_.nowUs();
  uint64_t bits = 0;
  for (const auto& [t, b] : bits_)
    if (t >= now - 1000000) bits += b;
  if (bitRate <= 0) return 0;
  return uint32_t(std::min<uint64_t>(10000, bits * 10000 / uint64_t(bitRate)));
}

// ---- AdapterChannel -----------------------------------------------------------

int64_t AdapterChannel::number(const std::string& key, int64_t fallback) const {
  auto it = numbers.find(key);
  return it == numbers.end() ? fallback : it->second;
}

std::string AdapterChannel::text(const std::string& key, const std::string& fallback) const {
  auto it = texts.find(key);
  return it == texts.end() ? fallback : it->second;
}

// ---- World -------------------------------------------------------------------

namespace {
// Kept outside the world so that it can be read before the world is built and after it is gone;
// libraries may load and unload at either time.
std::atomic<bool> worldAlive{false};
}

World::World() { worldAlive = true; }
World::~World() { worldAlive = false; }

void World::libraryLoaded(const std::string& library) {
  if (!worldAlive) return;
  World& w = instance();
  std::lock_guard<std::recursive_mutex> guard(w.lock_);
  w.calls_.push_back(CallRecord{library, "(loaded)", "", w.nowUs_});
}

void World::libraryUnloaded(const std::string& library) {
  if (!worldAlive) return;
  World& w = instance();
  std::lock_guard<std::recursive_mutex> guard(w.lock_);
  // Their destructors live in the code about to go.
  for (auto it = w.states_.begin(); it != w.states_.end();) {
    const std::string& key = it->first;
    // The colon keeps the match to whole names: unloading "QLNK32" also drops "QLNK32:flexray",
    // but not a library whose name merely starts the same.
    if (key == library || key.rfind(library + ":", 0) == 0)
      it = w.states_.erase(it);
    else
      ++it;
  }
  w.calls_.push_back(CallRecord{library, "(unloaded)", "", w.nowUs_});
}

World& World::instance() {
  static World w;
  return w;
}

void World::reset() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Library states hold ports of the buses: they go first.
  states_.clear();
  // Pending events hold plain pointers to nodes and buses and must not outlive them.
  events_.clear();
  buses_.clear();
  adapters_.clear();
  calls_.clear();
  failures_.clear();
  scripted_.clear();
  beforeCalls_.clear();
  messages.clear();
  messageIcons.clear();
  keepCallLog = true;
  keepWireLog = true;
  realTime_ = false;
  nowUs_ = 0;
  sequence_ = 0;
}

int64_t World::nowUs() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The maximum keeps the clock from running backwards when an event has already moved it ahead of
  // the wall clock.
  if (realTime_) nowUs_ = std::max(nowUs_, (wallNs() - realStartNs_) / 1000);
  return nowUs_;
}

void World::setRealTime(bool on) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  realTime_ = on;
  // The start is set back by the time already simulated, so the clock continues without a jump: at
  // 5000 us and a wall time of 9000000 ns it becomes 4000000, and 1 ms later the clock reads 6000
  // us.
  if (on) realStartNs_ = wallNs() - nowUs_ * 1000;
}

void World::runDue(int64_t untilUs) {
  for (;;) {
    // An event runs under the lock it was taken under: a thread that moves
    // the clock meanwhile (a read waiting on another thread) waits for it, so
    // it never sees the clock past a frame that is due but not yet sent, nor
    // a later frame before it.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The key is time, then sequence number, so events of the same time run in the order they were
    // scheduled.
    if (events_.empty() || events_.begin()->first.first > untilUs) return;
    auto it = events_.begin();
    // An overdue event runs at the present time and doesn't turn the clock back.
    nowUs_ = std::max(nowUs_, it->first.first);
    // The event is taken out before it runs, because the action may schedule others. Those due by
    // untilUs run in this same loop: advancing by 1000 with an event at 400 that repeats every 300
    // runs it at 400, 700 and 1000.
    const std::function<void()> action = std::move(it->second);
    events_.erase(it);
    action();
  }
}

void World::advanceUs(int64_t us) {
  if (realTime_) {
    timespec ts{time_t(us / 1000000), long(us % 1000000) * 1000};
    // A signal can end the sleep early; the time left is written back to ts and slept in the next
    // round.
    while (nanosleep(&ts, &ts) != 0) {
    }
    sync();
    return;
  }
  int64_t target;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    target = nowUs_ + std::max<int64_t>(us, 0);
  }
  // The lock is released before the events run and taken anew for each, so other threads can get
  // in between.
  runDue(target);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The clock reaches the target even when no event was due, and stays further on if an event or
  // another thread advanced it past that.
  nowUs_ = std::max(nowUs_, target);
}

void World::sync() {
  // Simulated time: whatever is due now (answers scheduled at once) runs.
  runDue(nowUs());
}

void World::schedule(int64_t atUs, std::function<void()> action) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A time already past is allowed; the action then runs at the next sync or advance.
  events_.emplace(std::make_pair(atUs, sequence_++), std::move(action));
}

Bus& World::bus(int index) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A bus comes into being when first asked for, and its reference holds until the reset.
  auto& b = buses_[index];
  if (!b) b = std::make_unique<Bus>(*this, index);
  return *b;
}

void World::addAdapterChannel(AdapterChannel channel) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  adapters_.push_back(std::move(channel));
}

std::vector<const AdapterChannel*> World::adapterChannels(const std::string& library) const {
  std::vector<const AdapterChannel*> out;
  for (const AdapterChannel& c : adapters_)
    if (c.library == library) out.push_back(&c);
  return out;
}

AdapterChannel* World::adapterChannel(const std::string& library, int number) {
  int n = 0;
  for (AdapterChannel& c : adapters_)
    if (c.library == library && n++ == number) return &c;
  return nullptr;
}

void World::logCall(const std::string& library, const std::string& function, const std::string& args) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!keepCallLog) return;
  calls_.push_back(CallRecord{library, function, args, nowUs_});
}

std::vector<std::string> World::callTexts(const std::string& library, const std::string& function) const {
  std::vector<std::string> out;
  for (const CallRecord& c : calls_)
    if (c.library == library && (function.empty() || c.function == function)) out.push_back(c.text());
  return out;
}

void World::failCall(const std::string& library, const std::string& function, int result, int times) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A positive count is used up call by call: with 2, two calls fail and the third goes through.
  // Zero or less lasts until it is replaced or the world is reset. A new entry replaces the old
  // one.
  failures_[{library, function}] = Failure{result, times};
}

void World::scriptCall(const std::string& library, const std::string& function, std::vector<int> results) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::deque<int>& queue = scripted_[{library, function}];
  queue.insert(queue.end(), results.begin(), results.end());
}

void World::beforeCall(const std::string& library, const std::string& function, std::function<void()> action) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // One action is held per function, for its next call only; setting another replaces it.
  beforeCalls_[{library, function}] = std::move(action);
}

std::optional<int> World::injectedResult(const std::string& library, const std::string& function) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (auto hook = beforeCalls_.find({library, function}); hook != beforeCalls_.end()) {
    // The action is removed before it runs, so it can call the same function without running
    // itself again. Since the results are looked up afterwards, it can also choose the result of
    // this very call.
    std::function<void()> action = std::move(hook->second);
    beforeCalls_.erase(hook);
    action();
  }
  // Scripted results go before a standing failure, whose count isn't touched while the script
  // lasts. A scripted 0 is an injected result too.
  if (auto queued = scripted_.find({library, function}); queued != scripted_.end()) {
    const int result = queued->second.front();
    queued->second.pop_front();
    if (queued->second.empty()) scripted_.erase(queued);
    return result;
  }
  auto it = failures_.find({library, function});
  if (it == failures_.end()) return std::nullopt;
  int result = it->second.result;
  if (it->second.times > 0 && --it->second.times == 0) failures_.erase(it);
  return result;
}

}  // namespace simbus

// ---- Services lent to libtessbus.so: the simulated clock and a message log ----

namespace {

uint32_t hostTickMs() { return simbus::world().nowMs(); }
uint64_t hostCounter() { return uint64_t(simbus::world().nowUs()); }
// In simulated time this returns without waiting, after the events due in that span have run.
void hostSleepMs(uint32_t ms) { simbus::world().advanceMs(ms); }
// The message is recorded for later inspection and nobody has to confirm it. A null text or
// caption counts as empty, and the icon goes under the same index.
void hostMessageBox(const char* text, const char* caption, uint32_t icon) {
  simbus::World& w = simbus::world();
  std::lock_guard<std::recursive_mutex> guard(w.lock());
  w.messages.push_back(std::string(caption ? caption : "") + ": " + (text ? text : ""));
  w.messageIcons.push_back(icon);
}

const TessbusHostServicesRec kHostServices = {
    sizeof(TessbusHostServicesRec), hostTickMs, hostCounter, 1000000, hostSleepMs, hostMessageBox,
};

}  // namespace

// Exported under its plain C name so that it can be found by name; the record is constant and
// lasts as long as this code stays loaded.
extern "C" __attribute__((visibility("default"))) const TessbusHostServicesRec* TessbusHostServices(void) {
  return &kHostServices;
}
