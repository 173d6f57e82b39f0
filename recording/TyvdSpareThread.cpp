/*
 * Runs each job on a detached worker thread and lets the owner wait for it. The constructor wraps
 * the job so that it sets a done flag in a state shared with the handle, and join() blocks on that
 * flag. A worker whose job has returned lists itself as idle and sleeps until Run hands it
 * another.
 */
#include "recording/TyvdSpareThread.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

struct TyvdSpareThread::TState {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

namespace {

// Threads that ran a job and wait for the next, each handed its job alone.
class TSpareThreads {
 public:
  void Run(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      // Popping the entry under the lock keeps a second caller from handing this worker another
      // job.
      TIdle* idle = idle_.back();
      idle_.pop_back();
      idle->job = std::move(job);
      idle->handed.notify_one();
      return;
    }
    lock.unlock();
    std::thread([this, first = std::move(job)]() mutable { Serve(std::move(first)); }).detach();
  }

 private:
  struct TIdle {
    std::condition_variable handed;
    std::function<void()> job;
  };

  void Serve(std::function<void()> job) {
    TIdle self;
    for (;;) {
      job();
      // Frees what the job captured before the worker goes idle, and outside the lock.
      job = nullptr;
      std::unique_lock<std::mutex> lock(mutex_);
      idle_.push_back(&self);
      self.handed.wait(lock, [&] { return bool(self.job); });
      job = std::move(self.job);
      // A moved-from std::function may still hold a target, which would end the next wait at once.
      self.job = nullptr;
    }
  }

  std::mutex mutex_;
  std::vector<TIdle*> idle_;
};

// Never destroyed: its threads wait until the program ends.
TSpareThreads& Spares() {
  static auto* spares = new TSpareThreads;
  return *spares;
}

}  // namespace

TyvdSpareThread::TyvdSpareThread(std::function<void()> job) : state_(std::make_shared<TState>()) {
  // The job's own reference keeps the state alive for notify_all, even if join() has already
  // dropped the handle's.
  Spares().Run([state = state_, job = std::move(job)] {
    job();
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
    }
    state->ended.notify_all();
  });
}

TyvdSpareThread& TyvdSpareThread::operator=(TyvdSpareThread&& other) noexcept {
  if (joinable()) std::terminate();
  state_ = std::move(other.state_);
  return *this;
}

TyvdSpareThread::~TyvdSpareThread() {
  if (joinable()) std::terminate();
}

void TyvdSpareThread::join() {
  if (!state_) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->ended.wait(lock, [this] { return state_->done; });
  }
  // From here joinable() is false, so a second join() throws.
  state_.reset();
}
