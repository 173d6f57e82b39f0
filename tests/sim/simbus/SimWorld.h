#pragma once
// The simulated CAN world: buses with participants, a simulated clock, and
// the logs that tests assert on. One world per process, shared by the test
// program and every simulated vendor library it (indirectly) loads, because
// all of them link this one shared library.
//
// Time is simulated by default: it stands still until something advances
// it (a test, or a sleep of libtessbus.so, which borrows this clock), so
// time-outs of seconds take no real time. Real-time mode follows the wall
// clock instead, for benchmarks.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace simbus {

class Bus;
class World;

struct Frame {
  uint32_t id = 0;
  bool extended = false;
  bool errorFrame = false;
  uint8_t dlc = 0;
  uint8_t data[8] = {};
  int64_t timeUs = 0;  // set when the frame goes out on the bus

  static Frame make(uint32_t id, std::initializer_list<uint8_t> bytes, bool extended = false);
};

// A connection of an adapter channel to a bus, opened by a simulated vendor
// library for one of its handles. Ports of the same group (one adapter
// channel) see each other's frames; a port never sees its own.
class Port {
 public:
  Port(Bus& bus, std::string group) : bus_(bus), group_(std::move(group)) {}
  Bus& bus() const { return bus_; }
  const std::string& group() const { return group_; }

  // Sends when on the bus; false when off the bus or the bus refused it.
  bool transmit(Frame frame);
  bool pop(Frame& frame);
  void flush();
  // The bit rate the port runs at; 0 = the bus's own.
  int32_t effectiveBitRate() const;

  std::deque<Frame> rx;
  size_t capacity = 20000;  // frames beyond it are lost and counted
  uint64_t overruns = 0;
  bool busOn = false;
  int32_t bitRate = 0;
  int64_t busOnTimeUs = 0;
  uint64_t framesSent = 0;
  uint64_t framesReceived = 0;
  uint64_t errorFrames = 0;

 private:
  Bus& bus_;
  std::string group_;
};

// A scripted participant of a bus. It sees every frame that others send at
// its bit rate and answers through send() / sendAfter().
class Node {
 public:
  virtual ~Node() = default;
  virtual void onFrame(const Frame& frame) = 0;

  Bus& bus() const { return *bus_; }
  World& world() const;
  int32_t effectiveBitRate() const;
  // The bit rate the node runs at; 0 = the bus's own.
  int32_t bitRate = 0;
  // A silent node receives but sends nothing (a powered-off module, a fault).
  bool silent = false;

 protected:
  void send(Frame frame);
  void sendAfter(int64_t delayUs, Frame frame);

 private:
  friend class Bus;
  Bus* bus_ = nullptr;
};

class Bus {
 public:
  Bus(World& world, int index) : world_(world), index_(index) {}
  World& world() const { return world_; }
  int index() const { return index_; }

  Port& openPort(const std::string& group);
  void closePort(Port& port);

  // Adds a scripted node that the world owns until reset.
  template <typename T, typename... Args>
  T& addNode(Args&&... args) {
    auto node = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *node;
    attach(std::move(node));
    return ref;
  }
  void attach(std::unique_ptr<Node> node);

  // Puts a frame on the bus from a port, a node or (both null) the test itself.
  bool transmit(Frame frame, const Port* fromPort, const Node* fromNode, int32_t bitRate);

  // Bus load over the last second, in hundredths of a percent.
  uint32_t busLoad() const;

  int32_t bitRate = 500000;
  // Faults: a disconnected bus carries nothing; dropNext loses that many frames.
  bool disconnected = false;
  int dropNext = 0;

  // Every frame that went out, in order (when the world keeps a wire log).
  std::vector<Frame> wire;

 private:
  World& world_;
  int index_;
  std::vector<std::unique_ptr<Port>> ports_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::deque<std::pair<int64_t, uint32_t>> bits_;  // (time, bits) of the last second
};

// An adapter channel that a simulated vendor library offers: the library
// that serves it, its bus, and the vendor's own properties by name.
struct AdapterChannel {
  std::string library;
  int bus = 0;
  std::map<std::string, int64_t> numbers;
  std::map<std::string, std::string> texts;

  int64_t number(const std::string& key, int64_t fallback = 0) const;
  std::string text(const std::string& key, const std::string& fallback = {}) const;
};

struct CallRecord {
  std::string library;
  std::string function;
  std::string args;  // as the vendor library formats them, e.g. "0, 6, 1000"
  int64_t timeUs = 0;
  std::string text() const { return function + "(" + args + ")"; }
};

// Per-library state that a simulated vendor library keeps in the world, so
// that reset() clears it with everything else.
struct LibraryState {
  virtual ~LibraryState() = default;
};

class World {
 public:
  static World& instance();

  // Back to an empty world at time 0, simulated time, logs on.
  void reset();
  std::recursive_mutex& lock() { return lock_; }

  // --- time
  int64_t nowUs();
  uint32_t nowMs() { return uint32_t(nowUs() / 1000); }
  // Moves simulated time on, running what falls due on the way, in order.
  void advanceUs(int64_t us);
  void advanceMs(int64_t ms) { advanceUs(ms * 1000); }
  void setRealTime(bool on);
  bool realTime() const { return realTime_; }
  // Real time: runs what fell due up to the wall clock.
  void sync();
  void schedule(int64_t atUs, std::function<void()> action);
  void scheduleIn(int64_t delayUs, std::function<void()> action) { schedule(nowUs() + delayUs, std::move(action)); }

  // --- buses and adapters
  Bus& bus(int index);
  void addAdapterChannel(AdapterChannel channel);
  // The channels a library offers, in the order they were added (= channel numbers).
  std::vector<const AdapterChannel*> adapterChannels(const std::string& library) const;
  AdapterChannel* adapterChannel(const std::string& library, int number);

  // --- vendor calls
  void logCall(const std::string& library, const std::string& function, const std::string& args);
  const std::vector<CallRecord>& calls() const { return calls_; }
  // "function(args)" of one library's calls, optionally only of one function.
  std::vector<std::string> callTexts(const std::string& library, const std::string& function = {}) const;
  void clearCalls() { calls_.clear(); }
  bool keepCallLog = true;
  bool keepWireLog = true;
  // The next `times` calls (-1 = every call) of a function return `result`.
  void failCall(const std::string& library, const std::string& function, int result, int times = 1);
  // The next calls of a function return these results, one call each, in order.
  void scriptCall(const std::string& library, const std::string& function, std::vector<int> results);
  std::optional<int> injectedResult(const std::string& library, const std::string& function);
  // The next call of a function runs `action` first, as if its caller had been
  // held there while the world went on (functions that ask injectedResult).
  void beforeCall(const std::string& library, const std::string& function, std::function<void()> action);

  // --- message boxes shown by libtessbus.so (through its host services)
  std::vector<std::string> messages;   // "caption: text"
  std::vector<uint32_t> messageIcons;  // the icon of each (kTessbusBoxPlain, kTessbusBoxWarning)

  // A simulated library that can really be unloaded reports both ends of its
  // life: each is logged as a call "(loaded)" / "(unloaded)", and at the end
  // its state leaves the world before its code does. Nothing happens once the
  // world itself is gone (libraries still mapped at process exit).
  static void libraryLoaded(const std::string& library);
  static void libraryUnloaded(const std::string& library);

  template <typename T>
  T& libraryState(const std::string& library) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto& slot = states_[library];
    if (!slot) slot = std::make_unique<T>();
    return static_cast<T&>(*slot);
  }

 private:
  World();
  ~World();
  void runDue(int64_t untilUs);

  std::recursive_mutex lock_;
  int64_t nowUs_ = 0;
  bool realTime_ = false;
  int64_t realStartNs_ = 0;
  uint64_t sequence_ = 0;
  std::map<std::pair<int64_t, uint64_t>, std::function<void()>> events_;
  std::map<int, std::unique_ptr<Bus>> buses_;
  std::vector<AdapterChannel> adapters_;
  std::vector<CallRecord> calls_;
  struct Failure {
    int result;
    int times;
  };
  std::map<std::pair<std::string, std::string>, Failure> failures_;
  std::map<std::pair<std::string, std::string>, std::deque<int>> scripted_;
  std::map<std::pair<std::string, std::string>, std::function<void()>> beforeCalls_;
  std::map<std::string, std::unique_ptr<LibraryState>> states_;
};

inline World& world() { return World::instance(); }

// Variants built to be unloaded (SIM_UNLOADABLE, linked without -z nodelete)
// log their loading and unloading, so tests see when a library was let go.
#ifdef SIM_UNLOADABLE
#define SIM_LOAD_EVENTS(library)                                                                           \
  __attribute__((constructor)) static void simLibraryLoaded() { ::simbus::World::libraryLoaded(library); } \
  __attribute__((destructor)) static void simLibraryUnloaded() { ::simbus::World::libraryUnloaded(library); }
#else
#define SIM_LOAD_EVENTS(library)
#endif

}  // namespace simbus
