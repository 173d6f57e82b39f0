#pragma once
// A sequence of module exchanges that hands control back between its steps:
// a coroutine that yields the pause (in ms) it wants before its next step.
// The window runs one step per timer tick and answers clicks and keys in
// between; a caller that needs the whole sequence at once runs it to its end
// with real pauses. The exchanges keep their order either way.
// A negative pause waits for work that runs on another thread: the window
// looks again after that many ms; run to its end, the sequence looks again
// at once, without the caller's sleep (whose time may not be the clock's).
//
// Inside a sequence, co_await of another sequence runs that one's steps as
// the sequence's own (its first step at once, and on at once after its
// last), and gives its result; co_await of a TAsideWait waits in the middle
// of a step for work on another thread, as a negative pause. Work is put
// aside only while the window steps the sequence (StepsAside()); run to its
// end, the same code does its work at once, where it stands.
// Await into a variable and test that: GCC 12 miscompiles a co_await in the
// condition of an if.
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace qdek::moduletool {

namespace steps_detail {

// What every sequence's promise holds, whatever its result.
struct TPromiseBase {
  int PauseMs = 0;
  bool Yielded = false;
  std::exception_ptr Error;
  // The sequence this one awaits: its steps are ours until it ends.
  TPromiseBase* Child = nullptr;
  std::coroutine_handle<> ChildHandle;
  // Work on another thread this one waits for, and how long to wait before
  // looking again (ms).
  const std::function<bool()>* WaitDone = nullptr;
  int WaitMs = 0;

  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  std::suspend_always yield_value(int pauseMs) noexcept {
    PauseMs = pauseMs;
    Yielded = true;
    return {};
  }
  void unhandled_exception() noexcept { Error = std::current_exception(); }
};

// Sequences run to their end on this thread, one inside another.
inline thread_local int tRunningToEnd = 0;

// One step of the sequence of promise p and handle h (see TSteps::Step).
inline bool Step(TPromiseBase& p, std::coroutine_handle<> h, int& pauseMs) {
  for (;;) {
    if (!h || h.done()) return false;
    if (p.Child) {
      if (Step(*p.Child, p.ChildHandle, pauseMs)) return true;
      // The awaited sequence has ended: this one goes on at once.
      p.Child = nullptr;
      p.ChildHandle = {};
    } else if (p.WaitDone) {
      if (!(*p.WaitDone)()) {
        pauseMs = -p.WaitMs;
        return true;
      }
      p.WaitDone = nullptr;
    }
    p.Yielded = false;
    h.resume();
    if (p.Error) std::rethrow_exception(std::exchange(p.Error, {}));
    if (h.done()) return false;
    if (p.Yielded) {
      pauseMs = p.PauseMs;
      return true;
    }
    if (p.WaitDone) {
      pauseMs = -p.WaitMs;
      return true;
    }
    // Suspended on an awaited sequence: its first step runs now.
  }
}

// Every remaining step at once; the pauses go to sleep (none without it).
inline void RunToEnd(TPromiseBase& p, std::coroutine_handle<> h, const std::function<void(uint32_t ms)>& sleep) {
  ++tRunningToEnd;
  struct Leave {
    ~Leave() { --tRunningToEnd; }
  } leave;
  for (int pause = 0; Step(p, h, pause);)
    if (pause > 0 && sleep)
      sleep(static_cast<uint32_t>(pause));
    else if (pause < 0)
      std::this_thread::yield();
}

// Whether the innermost sequence waits for work on another thread.
inline bool Waiting(const TPromiseBase& p) {
  const TPromiseBase* q = &p;
  while (q->Child) q = q->Child;
  return q->WaitDone != nullptr;
}

}  // namespace steps_detail

// A sequence with a result (co_return value), for the exchanges that tell
// whether the module answered.
template <typename T>
class TStepsOf {
 public:
  struct promise_type : steps_detail::TPromiseBase {
    std::optional<T> Value;
    TStepsOf get_return_object() { return TStepsOf(std::coroutine_handle<promise_type>::from_promise(*this)); }
    void return_value(T value) { Value = std::move(value); }
  };

  TStepsOf() = default;
  TStepsOf(TStepsOf&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  TStepsOf& operator=(TStepsOf&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  TStepsOf(const TStepsOf&) = delete;
  TStepsOf& operator=(const TStepsOf&) = delete;
  ~TStepsOf() { reset(); }

  bool Step(int& pauseMs) { return handle_ && steps_detail::Step(handle_.promise(), handle_, pauseMs); }
  bool Done() const { return !handle_ || handle_.done(); }
  // Every remaining step at once, then the result.
  T RunToEnd(const std::function<void(uint32_t ms)>& sleep) {
    if (handle_) steps_detail::RunToEnd(handle_.promise(), handle_, sleep);
    return Result();
  }
  T Result() const { return handle_ && handle_.promise().Value ? *handle_.promise().Value : T{}; }

  // Awaited by another sequence: its steps become that one's.
  bool await_ready() const noexcept { return Done(); }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> awaiting) noexcept {
    awaiting.promise().Child = &handle_.promise();
    awaiting.promise().ChildHandle = handle_;
  }
  T await_resume() const { return Result(); }

 private:
  explicit TStepsOf(std::coroutine_handle<promise_type> h) : handle_(h) {}
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  std::coroutine_handle<promise_type> handle_;
};

class TSteps {
 public:
  struct promise_type : steps_detail::TPromiseBase {
    TSteps get_return_object() { return TSteps(std::coroutine_handle<promise_type>::from_promise(*this)); }
    void return_void() noexcept {}
  };

  TSteps() = default;
  TSteps(TSteps&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  TSteps& operator=(TSteps&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  TSteps(const TSteps&) = delete;
  TSteps& operator=(const TSteps&) = delete;
  ~TSteps() { reset(); }

  // Runs the next step. True while steps remain, with the pause the next one
  // wants in pauseMs; false once the sequence has ended. A step that waits
  // for work on another thread runs nothing until that work is done.
  bool Step(int& pauseMs) { return handle_ && steps_detail::Step(handle_.promise(), handle_, pauseMs); }
  bool Done() const { return !handle_ || handle_.done(); }
  // The sequence (or one it awaits) waits for work on another thread: its
  // next step only looks whether that work is done.
  bool Waiting() const { return !Done() && steps_detail::Waiting(handle_.promise()); }

  // Every remaining step at once; the pauses go to sleep (none without it).
  void RunToEnd(const std::function<void(uint32_t ms)>& sleep) {
    if (handle_) steps_detail::RunToEnd(handle_.promise(), handle_, sleep);
  }
  // False while a sequence runs to its end on this thread: its work is done
  // where it stands, never put aside.
  static bool StepsAside() { return steps_detail::tRunningToEnd == 0; }

  // Awaited by another sequence: its steps become that one's.
  bool await_ready() const noexcept { return Done(); }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> awaiting) noexcept {
    awaiting.promise().Child = &handle_.promise();
    awaiting.promise().ChildHandle = handle_;
  }
  void await_resume() const noexcept {}

 private:
  explicit TSteps(std::coroutine_handle<promise_type> h) : handle_(h) {}
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  std::coroutine_handle<promise_type> handle_;
};

// Waits in a sequence for work on another thread: no pause while done says
// it is done; otherwise the step ends, and the next ones look again every
// waitMs until it is.
class TAsideWait {
 public:
  TAsideWait(std::function<bool()> done, int waitMs) : done_(std::move(done)), waitMs_(waitMs) {}
  bool await_ready() const { return done_(); }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> awaiting) noexcept {
    awaiting.promise().WaitDone = &done_;
    awaiting.promise().WaitMs = waitMs_;
  }
  void await_resume() const noexcept {}

 private:
  std::function<bool()> done_;
  int waitMs_;
};

}  // namespace qdek::moduletool
