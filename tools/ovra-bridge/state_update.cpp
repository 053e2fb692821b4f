#include "tools/ovra-bridge/state_update.h"

#include <exception>
#include <system_error>

#include "bridge/json_coding.h"
#include "bridge/mailbox_file.h"
#include "platform/abandoned_temporaries.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "setup/browser_extension_setup.h"

namespace ovra::tool {
namespace {

// Beside the state file, so that every process that writes this mailbox finds the same lock.
// Hidden and not ending in ".json": no reader of the mailbox ever takes it for a record.
constexpr const char* kLockFileName = ".mix.json.lock";

std::string couldNotWrite(const std::filesystem::path& path, const std::string& reason) {
  return "could not write \"" + path.string() + "\": " + reason;
}

// The state a change starts from, as the browsers would read the file now.
Bridge::State currentState(const Bridge& bridge, platform::Date now) {
  Bridge::State state;
  const auto stored = readState(bridge);
  if (!stored) return state;
  if (bridge_internal::isFresh(stored->date, now, Bridge::lifetime)) state.mixes = stored->mixes;
  // A command lives by its own date, whatever the age of the file that carries it: another
  // process accepted it and its tab must still get it.
  for (const auto& [tabID, command] : stored->commands) {
    if (bridge_internal::isFresh(command.date, now, Bridge::lifetime)) state.commands.emplace(tabID, command);
  }
  return state;
}

}  // namespace

std::optional<std::string> updateState(const Bridge& bridge, const StateChange& change) {
  const auto& directory = *bridge.directory();
  const std::filesystem::path target = stateFile(bridge);
  auto& fs = platform::fileSystem();
  try {
    // The one mailbox that the application side makes itself, as the library's writer does.
    if (const auto& development = BrowserExtensionSetup::safariDevelopmentMailbox();
        development && directory == *development) {
      fs.createDirectories(directory, platform::kPrivateDirectoryMode);
    }
  } catch (const std::system_error& error) {
    return "could not create \"" + directory.string() + "\": " + error.code().message();
  }

  std::optional<platform::FileLock> lock;
  try {
    lock = platform::FileLock::exclusive(directory / kLockFileName, platform::kPrivateFileMode);
  } catch (const std::system_error& error) {
    return couldNotWrite(
        target, error.code().message() + " (while taking the lock \"" + (directory / kLockFileName).string() + "\")");
  }

  const platform::Date now = platform::now();
  Bridge::State state = currentState(bridge, now);
  change(state);
  state.date = now;
  try {
    // Like every writer, it clears what killed writers of its kind left; a run of `publish
    // --every` does so once in a while, not on every round.
    static platform::SweepSchedule sweep;
    if (sweep.due()) {
      platform::removeAbandonedTemporaries(
          directory, [](std::string_view name) { return name == bridge_internal::kStateFileName; });
    }
    fs.replaceAtomically(target, json::encode(state), platform::kPrivateFileMode);
  } catch (const std::system_error& error) {
    return couldNotWrite(target, error.code().message());
  } catch (const std::exception& error) {
    return couldNotWrite(target, error.what());
  }
  return std::nullopt;
}

}  // namespace ovra::tool
