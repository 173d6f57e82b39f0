#pragma once
// A sequence of module exchanges that hands control back between its steps:
// a coroutine that yields the pause (in ms) it wants before its next step.
// The window runs one step per timer tick and answers clicks and keys in
// between; a caller that needs the whole sequence at once runs it to its end
// with real pauses. The exchanges keep their order either way.
// A negative pause waits for work that runs on another thread: the window
// looks again after that many ms; run to its end, the sequence looks again
// at once, without the caller's sleep (whose time may not be the clock's).
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

namespace qdek::moduletool {

class TSteps {
 public:
  struct promise_type {
    int PauseMs = 0;
    std::exception_ptr Error;
    TSteps get_return_object() { return TSteps(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    std::suspend_always yield_value(int pauseMs) noexcept {
      PauseMs = pauseMs;
      return {};
    }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { Error = std::current_exception(); }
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
  // wants in pauseMs; false once the sequence has ended.
  bool Step(int& pauseMs) {
    if (Done()) return false;
    handle_.resume();
    if (handle_.promise().Error) std::rethrow_exception(std::exchange(handle_.promise().Error, {}));
    pauseMs = handle_.promise().PauseMs;
    return !handle_.done();
  }
  bool Done() const { return !handle_ || handle_.done(); }

  // Every remaining step at once; the pauses go to sleep (none without it).
  void RunToEnd(const std::function<void(uint32_t ms)>& sleep) {
    for (int pause = 0; Step(pause);)
      if (pause > 0 && sleep)
        sleep(static_cast<uint32_t>(pause));
      else if (pause < 0)
        std::this_thread::yield();
  }

 private:
  explicit TSteps(std::coroutine_handle<promise_type> h) : handle_(h) {}
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  std::coroutine_handle<promise_type> handle_;
};

}  // namespace qdek::moduletool
