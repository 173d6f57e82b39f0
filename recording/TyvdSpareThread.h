#pragma once
// A job on a thread of its own, as std::thread runs it, on a thread that an
// earlier job has left idle where there is one: starting a thread costs an
// open a fair part of its time, and the threads of an open are idle again
// when the next one comes.
#include <functional>
#include <memory>

class TyvdSpareThread {
 public:
  TyvdSpareThread() = default;
  // Throws std::system_error when no thread is idle and none can be started.
  explicit TyvdSpareThread(std::function<void()> job);
  TyvdSpareThread(TyvdSpareThread&& other) noexcept = default;
  TyvdSpareThread& operator=(TyvdSpareThread&& other) noexcept;
  TyvdSpareThread(const TyvdSpareThread&) = delete;
  TyvdSpareThread& operator=(const TyvdSpareThread&) = delete;
  // Like a joinable std::thread's, a job not waited for ends the program.
  ~TyvdSpareThread();

  bool joinable() const { return state_ != nullptr; }
  // Waits for the job to end.
  void join();

  struct TState;

 private:
  std::shared_ptr<TState> state_;
};
