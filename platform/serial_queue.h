#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/export.h"

namespace ovra::platform {

// Runs submitted work items one at a time, in submission order, on a thread of its own.
// Submitting never waits for the work.  The thread starts with the first item.
class OVRA_EXPORT SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  // Runs what is still queued, then stops the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  [[nodiscard]] const std::string& label() const { return label_; }

  void async(std::function<void()> work);

  // Blocks until every item submitted before the call has run (tests and tools).  Must not be
  // called from the queue itself.
  void waitUntilIdle();

 private:
  void run();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> items_;
  bool running_ = false;  // an item is executing
  bool stopping_ = false;
  std::uint64_t submitted_ = 0;  // items ever queued
  std::uint64_t completed_ = 0;  // items that have run
  std::thread thread_;
};

}  // namespace ovra::platform
