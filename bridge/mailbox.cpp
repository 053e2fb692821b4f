#include "bridge/mailbox.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>

#include "bridge/json_coding.h"
#include "platform/abandoned_temporaries.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/home.h"
#include "platform/process.h"
#include "platform/write_all.h"
#include "setup/browser_extension_setup.h"

namespace ovra {
namespace {

constexpr std::string_view kProfileFilePrefix = "profile-";
// Without the dot: profileOfFileName compares what follows the last one.
constexpr std::string_view kProfileFileExtension = "json";

// A writer holds the lock only to read, merge and write one small file: milliseconds.  Past this
// (seconds) the waiter says whom it waits for, before its silence is taken for a hang.
constexpr double kLockNoticeAfter = 0.5;
// Past this the update gives up and says why.  Half the state's lifetime: a command queued just
// before the wait is still written with half its life left for the browsers to fetch it (one
// older than the lifetime would not be written at all), while a holder that has not let go by
// then, a run stopped with Ctrl-Z, will not let go soon.
constexpr double kLockGiveUpAfter = Mailbox::Bridge::lifetime / 2;

bool isStateFileName(std::string_view target) { return target == Mailbox::stateFileName; }

bool isProfileFileName(std::string_view target) { return Mailbox::profileOfFileName(target).has_value(); }

Mailbox::Bridge::WriteFailure failureOf(const std::filesystem::path& file, const std::system_error& error,
                                        const std::string& note = {}) {
  return {file, error.code(), error.code().message() + note};
}

// Said on standard error, not through a result: the update is still running, and whoever waits on
// it (a tool's user, an application's log) should know why it does not end.
void tellWaiting(const std::string& line) {
  const auto program = platform::currentExecutable();
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", kLockGiveUpAfter);
  const std::string text =
      (program ? program->filename().string() + ": " : std::string()) + line + ", for at most " + limit + " seconds\n";
  (void)platform::writeAll(STDERR_FILENO, text);
}

// Another user who can swap the mailbox, or a folder on the way to it, chooses what the browsers
// are told; the tool refuses such a mailbox, and so does every writer through the library.  Only
// below the home, where every browser's mailbox lies: a folder elsewhere is the application's
// own choice, judged by it.
std::optional<Mailbox::Bridge::WriteFailure> untrustedMailbox(const std::filesystem::path& directory,
                                                              const std::filesystem::path& stateFile) {
  const auto home = platform::processHomeDirectory();
  if (!home) return std::nullopt;
  const auto relative = directory.lexically_normal().lexically_relative(home->lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  const auto untrusted = BrowserExtensionSetup::untrustedLocation(directory);
  if (!untrusted) return std::nullopt;
  return Mailbox::Bridge::WriteFailure{stateFile, std::make_error_code(std::errc::operation_not_permitted),
                                       "the mailbox cannot be trusted: " + untrusted->problem + "; " + untrusted->fix};
}

}  // namespace

struct Mailbox::Memory {
  // Each kind of writer clears only its own kind of leftover, once in a while rather than on
  // every write, which would list the directory on the hot path.
  platform::SweepSchedule profileSweeps;
  platform::SweepSchedule stateSweeps;
  // Set while a holder of the lock has outlasted a whole wait and not been seen to let go: a
  // long-running writer (the application's publisher, the MPRIS service) queues an update per
  // publication, and a whole wait for each would pile them up behind a run stopped with Ctrl-Z.
  std::atomic<bool> holderStuck{false};
};

Mailbox::Mailbox(std::filesystem::path directory)
    : directory_(std::move(directory)), memory_(std::make_unique<Memory>()) {}

Mailbox::~Mailbox() = default;

std::string Mailbox::profileFileName(std::string_view profile) {
  std::string name;
  name.reserve(kProfileFilePrefix.size() + profile.size() + 1 + kProfileFileExtension.size());
  name.append(kProfileFilePrefix).append(profile).append(".").append(kProfileFileExtension);
  return name;
}

std::optional<std::string_view> Mailbox::profileOfFileName(std::string_view entry) {
  if (!entry.starts_with(kProfileFilePrefix)) return std::nullopt;
  const auto dot = entry.rfind('.');
  // The prefix holds no dot, so a dot found lies after it.
  if (dot == std::string_view::npos || entry.substr(dot + 1) != kProfileFileExtension) return std::nullopt;
  return entry.substr(kProfileFilePrefix.size(), dot - kProfileFilePrefix.size());
}

std::optional<std::string> Mailbox::read(const std::filesystem::path& file) const {
  // readFile asks the opened file's size before it reads, and refuses a file that is larger or
  // not regular: no separate look at the path first, which would cost a call per read.
  return platform::fileSystem().readFile(file, maxFileBytes);
}

std::optional<std::vector<Mailbox::ProfileFile>> Mailbox::profileFiles() const {
  const auto entries = platform::fileSystem().listDirectory(directory_);
  if (!entries) return std::nullopt;
  std::vector<ProfileFile> files;
  for (const std::string& entry : *entries) {
    if (const auto profile = profileOfFileName(entry)) files.push_back({entry, std::string(*profile)});
  }
  return files;
}

std::optional<Mailbox::Bridge::Report> Mailbox::previousReport(std::string_view profile, Date now) const {
  const auto bytes = read(profileFile(profile));
  if (!bytes) return std::nullopt;
  auto report = bridge::tryDecodeReport(*bytes);
  if (!report || !report->date || !isFresh(*report->date, now, profileReportWindow)) return std::nullopt;
  return report;
}

std::optional<Mailbox::Bridge::State> Mailbox::readState() const {
  const auto bytes = read(stateFile());
  if (!bytes) return std::nullopt;
  return bridge::tryDecodeState(*bytes);
}

void Mailbox::storeProfileReport(std::string_view profile, const Bridge::Report& report) const {
  const std::string bytes = bridge::encode(report);
  if (memory_->profileSweeps.due()) platform::removeAbandonedTemporaries(directory_, isProfileFileName);
  platform::fileSystem().replaceAtomically(profileFile(profile), bytes, platform::kPrivateFileMode);
}

Mailbox::StateUpdate Mailbox::updateState(const StateChange& change) const {
  auto& fs = platform::fileSystem();
  if (auto untrusted = untrustedMailbox(directory_, stateFile())) return {std::nullopt, std::move(*untrusted)};
  try {
    // The only mailbox the application side makes: a development build has no application group
    // container that the platform would make for it.
    if (const auto& development = BrowserExtensionSetup::safariDevelopmentMailbox();
        development && directory_ == *development) {
      fs.createDirectories(directory_, platform::kPrivateDirectoryMode);
    }
  } catch (const std::system_error& error) {
    return {std::nullopt, failureOf(directory_, error)};
  }

  const std::filesystem::path lockFile = directory_ / lockFileName;
  platform::FileLock lock;
  try {
    // Stuck: one try, and nothing more said; whoever waited has been told.
    const bool stuck = memory_->holderStuck.load();
    lock = fs.lockExclusive(lockFile, platform::kPrivateFileMode,
                            {.noticeAfter = kLockNoticeAfter,
                             .giveUpAfter = stuck ? 0 : kLockGiveUpAfter,
                             .waiting = stuck ? nullptr : tellWaiting});
  } catch (const platform::FileLockError& error) {
    if (error.cause() == platform::FileLockError::Cause::heldTooLong) memory_->holderStuck = true;
    // The lock's own words name it and say what to do; the file named is the one not written.
    return {std::nullopt, Bridge::WriteFailure{stateFile(), error.code(), error.what()}};
  } catch (const std::system_error& error) {
    return {std::nullopt, failureOf(stateFile(), error, " (while taking the lock \"" + lockFile.string() + "\")")};
  }
  memory_->holderStuck = false;

  // Taken under the lock, so that the dates of successive writers never run backwards.
  const Date now = platform::now();
  Bridge::State state;
  state.date = now;
  const auto stored = readState();
  const bool storedMixesInForce = stored && isFresh(stored->date, now, Bridge::lifetime);
  state.mixes = change.publishing || !storedMixesInForce ? change.mixes : stored->mixes;
  // A command lives by its own date, whatever the age of the file that carries it: another writer
  // accepted it, and its tab must still get it.
  const auto keep = [&](const std::string& tabID, const Bridge::Command& command) {
    if (!isFresh(command.date, now, Bridge::lifetime)) return;
    const auto [at, added] = state.commands.try_emplace(tabID, command);
    if (!added && command.date > at->second.date) at->second = command;
  };
  // The writer's own first, so that of two commands made at the same instant its newer one wins.
  for (const auto& [tabID, command] : change.commands) keep(tabID, command);
  if (stored) {
    for (const auto& [tabID, command] : stored->commands) keep(tabID, command);
  }

  try {
    const std::string bytes = bridge::encode(state);
    if (memory_->stateSweeps.due()) platform::removeAbandonedTemporaries(directory_, isStateFileName);
    fs.replaceAtomically(stateFile(), bytes, platform::kPrivateFileMode);
  } catch (const std::system_error& error) {
    return {std::nullopt, failureOf(stateFile(), error)};
  } catch (const std::exception& error) {
    return {std::nullopt,
            Bridge::WriteFailure{stateFile(), std::make_error_code(std::errc::invalid_argument), error.what()}};
  }
  return {now, std::nullopt};
}

}  // namespace ovra
