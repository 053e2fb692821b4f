#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "bridge/mailbox_file.h"
#include "platform/abandoned_temporaries.h"
#include "platform/file_system.h"
#include "platform/uuid.h"
#include "setup/browser_extension_setup.h"

namespace ovra {
namespace {

// Unchanged mixes are written again no sooner than this (seconds): often enough to keep the
// state file well inside its 6-second lifetime, rarely enough not to churn the disk when the
// application publishes on every audio tick.
constexpr double kRewriteInterval = 1.5;

}  // namespace

void BrowserExtensionBridge::publish(MixMap mixes, bool keepAlive) {
  if (!directory_) return;
  queue_.async([this, mixes = std::move(mixes), keepAlive]() mutable {
    if (lastWrite_ && mixes == mixes_) {
      // Nothing to say and nothing to keep alive: let the file age so the answers turn inactive.
      if (!keepAlive && mixes.empty()) return;
      const double elapsed = platform::now() - *lastWrite_;
      // Written as a negated test so that a clock set back (negative) or a NaN also waits.
      if (!(elapsed >= kRewriteInterval)) return;
    }
    mixes_ = std::move(mixes);
    persistState();
  });
}

bool BrowserExtensionBridge::sendPlayback(std::string_view tabID, std::optional<bool> play) {
  // A toggle needs to know what the tab is doing now, which only a live profile tells.
  const auto tabs = inventory(play.has_value());
  if (!tabs) return false;
  const auto found =
      std::find_if(tabs->begin(), tabs->end(), [&](const InventoryEntry& entry) { return entry.id == tabID; });
  if (found == tabs->end()) return false;

  queue_.async([this, id = found->id, play, wasPlaying = found->tab.playing] {
    Command command;
    command.id = Uuid::random();
    command.date = platform::now();
    command.play = play.value_or(!wasPlaying);
    commands_.insert_or_assign(id, command);
    persistState();
  });
  return true;
}

void BrowserExtensionBridge::persistState() {
  if (!directory_) return;

  const Date expiry = platform::now();
  std::erase_if(commands_,
                [expiry](const auto& entry) { return !bridge_internal::isFresh(entry.second.date, expiry, lifetime); });

  const Date now = platform::now();
  // What a failure is about: the mailbox while it is being made, then the state file.
  std::filesystem::path attempted = *directory_;
  std::optional<WriteFailure> failure;
  try {
    // The only mailbox the application side creates: a development build has no application
    // group container that the platform would make for it.
    if (const auto& development = BrowserExtensionSetup::safariDevelopmentMailbox();
        development && *directory_ == *development) {
      platform::fileSystem().createDirectories(*directory_, platform::kPrivateDirectoryMode);
    }
    attempted = *directory_ / bridge_internal::kStateFileName;
    State state;
    state.date = now;
    state.mixes = mixes_;
    state.commands = commands_;
    const std::string bytes = json::encode(state);
    if (stateSweep_.due()) {
      platform::removeAbandonedTemporaries(
          *directory_, [](std::string_view target) { return target == bridge_internal::kStateFileName; });
    }
    platform::fileSystem().replaceAtomically(attempted, bytes, platform::kPrivateFileMode);
  } catch (const std::system_error& error) {
    failure = WriteFailure{attempted, error.code(), error.code().message()};
  } catch (const std::exception& error) {
    failure = WriteFailure{attempted, std::make_error_code(std::errc::invalid_argument), error.what()};
  }
  {
    const std::lock_guard lock(failureMutex_);
    lastWriteFailure_ = failure;
  }
  // Nobody is waiting for this write.  After a failure lastWrite_ keeps its value, so the next
  // publication of the same mixes retries once the rewrite interval has passed.
  if (!failure) lastWrite_ = now;
}

std::optional<BrowserExtensionBridge::WriteFailure> BrowserExtensionBridge::lastWriteFailure() {
  queue_.waitUntilIdle();
  const std::lock_guard lock(failureMutex_);
  return lastWriteFailure_;
}

}  // namespace ovra
