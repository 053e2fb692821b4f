#include <algorithm>
#include <string>
#include <utility>

#include "bridge/internal/publisher.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace ovra {
namespace {

constexpr std::string_view kQueueLabel = "com.ovra.browser-extension";

// Unchanged mixes are written again no sooner than this (seconds): often enough to keep the
// state file well inside its 6-second lifetime, rarely enough not to churn the disk when the
// application publishes on every audio tick.
constexpr double kRewriteInterval = 1.5;

}  // namespace

BrowserExtensionBridge::Publisher::Publisher(const Mailbox* mailbox)
    : mailbox_(mailbox), queue_(std::string(kQueueLabel)) {}

void BrowserExtensionBridge::Publisher::publish(MixMap mixes, bool keepAlive) {
  if (mailbox_ == nullptr) return;
  queue_.async([this, mixes = std::move(mixes), keepAlive]() mutable {
    if (lastWrite_ && mixes == mixes_) {
      // Nothing to say and nothing to keep alive: let the file age so the answers turn inactive.
      if (!keepAlive && mixes.empty()) return;
      const double elapsed = platform::now() - *lastWrite_;
      // Written as a negated test so that a clock set back (negative) or a NaN also waits.
      if (!(elapsed >= kRewriteInterval)) return;
    }
    mixes_ = std::move(mixes);
    mixesPending_ = true;
    write();
  });
}

void BrowserExtensionBridge::Publisher::sendCommand(std::string tabID, bool play) {
  queue_.async([this, tabID = std::move(tabID), play] {
    commands_.insert_or_assign(tabID, Command{.id = Uuid::random(), .date = platform::now(), .play = play});
    write();
  });
}

void BrowserExtensionBridge::Publisher::write() {
  const Date expiry = platform::now();
  std::erase_if(commands_,
                [expiry](const auto& entry) { return !Mailbox::isFresh(entry.second.date, expiry, lifetime); });

  const auto update = mailbox_->updateState({.mixes = mixes_, .publishing = mixesPending_, .commands = commands_});
  {
    const std::lock_guard lock(failureMutex_);
    lastWriteFailure_ = update.failure;
  }
  // Nobody is waiting for this write.  After a failure lastWrite_ keeps its value, so the next
  // publication of the same mixes retries once the rewrite interval has passed.
  if (update.written) {
    lastWrite_ = update.written;
    mixesPending_ = false;
  }
}

std::optional<BrowserExtensionBridge::WriteFailure> BrowserExtensionBridge::Publisher::lastWriteFailure() {
  queue_.waitUntilIdle();
  const std::lock_guard lock(failureMutex_);
  return lastWriteFailure_;
}

void BrowserExtensionBridge::publish(MixMap mixes, bool keepAlive) { publisher_->publish(std::move(mixes), keepAlive); }

bool BrowserExtensionBridge::sendPlayback(std::string_view tabID, std::optional<bool> play) {
  return requestPlayback(tabID, play).has_value();
}

std::optional<BrowserExtensionBridge::PlaybackRequest> BrowserExtensionBridge::requestPlayback(
    std::string_view tabID, std::optional<bool> play) {
  // A toggle needs to know what the tab is doing now, which only a live profile tells.
  auto tabs = inventory(play.has_value());
  if (!tabs) return std::nullopt;
  const auto found =
      std::find_if(tabs->begin(), tabs->end(), [&](const InventoryEntry& entry) { return entry.id == tabID; });
  if (found == tabs->end()) return std::nullopt;

  PlaybackRequest request{std::move(*found), play.value_or(!found->tab.playing)};
  publisher_->sendCommand(request.tab.id, request.play);
  return request;
}

void BrowserExtensionBridge::waitUntilIdle() { publisher_->waitUntilIdle(); }

std::optional<BrowserExtensionBridge::WriteFailure> BrowserExtensionBridge::lastWriteFailure() {
  return publisher_->lastWriteFailure();
}

}  // namespace ovra
