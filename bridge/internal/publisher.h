#pragma once

// The application side of a bridge: its serial queue and what it keeps between writes of the
// state file.  Every write goes through the mailbox's one state update.

#include <mutex>
#include <optional>

#include "bridge/browser_extension_bridge.h"
#include "bridge/mailbox.h"
#include "platform/serial_queue.h"

namespace ovra {

class BrowserExtensionBridge::Publisher {
 public:
  // `mailbox` is nullptr for an inert bridge, whose publisher writes nothing.
  explicit Publisher(const Mailbox* mailbox);
  // Runs the queued work while the fields it uses are still alive.
  ~Publisher() { queue_.waitUntilIdle(); }
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  void publish(MixMap mixes, bool keepAlive);
  void sendCommand(std::string tabID, bool play);
  void waitUntilIdle() { queue_.waitUntilIdle(); }
  [[nodiscard]] std::optional<WriteFailure> lastWriteFailure();

 private:
  void write();  // on queue_ only

  const Mailbox* const mailbox_;
  // Confined to queue_.
  MixMap mixes_;
  // Published mixes that no write has carried to the file yet: the next write publishes them,
  // whatever made it write.
  bool mixesPending_ = false;
  CommandMap commands_;
  std::optional<Date> lastWrite_;
  // Written on queue_, read by lastWriteFailure() on the caller's thread.
  std::mutex failureMutex_;
  std::optional<WriteFailure> lastWriteFailure_;
  // Last: the first to go, so no job outlives the fields above.
  platform::SerialQueue queue_;
};

}  // namespace ovra
