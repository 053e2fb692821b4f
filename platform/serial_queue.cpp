#include "platform/serial_queue.h"

#include <utility>

namespace ovra::platform {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // Started before the item is queued, so that a failure to start leaves nothing behind.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    items_.push_back(std::move(work));
    ++submitted_;
  }
  wake_.notify_one();
}

void SerialQueue::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  // Items submitted while waiting do not prolong the wait.
  const std::uint64_t target = submitted_;
  idle_.wait(lock, [&] { return completed_ >= target; });
}

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return !items_.empty() || stopping_; });
    if (items_.empty()) return;  // stopping, and everything has run
    std::function<void()> work = std::move(items_.front());
    items_.pop_front();
    running_ = true;
    lock.unlock();
    try {
      if (work) work();
    } catch (...) {
      // The work items write mailbox files and report their own failures where the caller
      // can see them; an error that still escapes has no one left to receive it.  Dropping it
      // keeps the queue (and the process, which std::thread would terminate) alive for the
      // items after it.
    }
    work = nullptr;  // release captured state outside the lock, before the item counts as done
    lock.lock();
    running_ = false;
    ++completed_;
    idle_.notify_all();
  }
}

}  // namespace ovra::platform
