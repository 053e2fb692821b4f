#pragma once

// One browser's mailbox directory: the names of its files, the bound on reading them, when a
// dated record is fresh, atomic replacement and the sweep of what killed writers left, and the
// one update of the state file "mix.json".
//
// Every writer of the state file goes through updateState(): the library's publisher
// (BrowserExtensionBridge::publish and sendPlayback) and so ovra-bridge, whose commands use it.
// An update reads the file, keeps what is in force there, applies its own part and writes the
// result, under a lock that only these writers take (".mix.json.lock" in the mailbox).  So writers
// in different processes (the desktop application and ovra-bridge, say) run side by side: a
// command any of them accepted reaches its tab while it is fresh, whoever writes meanwhile, and
// mixes go to whoever published last.  The browser side never takes the lock; it reads the state
// file as it finds it, which atomic replacement keeps whole.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/browser_extension_bridge.h"

namespace ovra {

class OVRA_EXPORT Mailbox final {
 public:
  using Bridge = BrowserExtensionBridge;
  using Date = Bridge::Date;

  // Readers treat a larger mailbox file as missing, so a damaged or hostile file can never make
  // them allocate without bound.
  static constexpr std::uint64_t maxFileBytes = 4'194'304;
  // A profile report is still the profile's previous report, and an idle profile still listed,
  // while it is younger than this (seconds).
  static constexpr double profileReportWindow = 120;
  // Clocks of different processes disagree a little: a record dated up to this far ahead still
  // counts as fresh (seconds).
  static constexpr double futureTolerance = 1;
  static constexpr std::string_view stateFileName = "mix.json";
  // Beside the state file, so that every writer of this mailbox finds the same lock.  Hidden and
  // not ending in ".json": no reader ever takes it for a record.
  static constexpr std::string_view lockFileName = ".mix.json.lock";

  // −futureTolerance ≤ (now − date) < window; an age that is not a number is never fresh.
  [[nodiscard]] static bool isFresh(Date date, Date now, double window) {
    const double age = now - date;
    return age >= -futureTolerance && age < window;
  }

  // "profile-" + profile name + ".json": the file of one profile's stored report.
  [[nodiscard]] static std::string profileFileName(std::string_view profile);
  // The profile name of a profile report file, or absent for any other entry.  The extension is
  // whatever follows the last dot, compared exactly, so that a killed writer's temporary file or
  // "PROFILE-….JSON" never counts.
  [[nodiscard]] static std::optional<std::string_view> profileOfFileName(std::string_view entry);

  // Binds to `directory`.  Touches nothing on disk.
  explicit Mailbox(std::filesystem::path directory);
  ~Mailbox();
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  [[nodiscard]] const std::filesystem::path& directory() const { return directory_; }
  [[nodiscard]] std::filesystem::path stateFile() const { return directory_ / stateFileName; }
  [[nodiscard]] std::filesystem::path profileFile(std::string_view profile) const {
    return directory_ / profileFileName(profile);
  }

  // --- reading ---------------------------------------------------------------------------------

  // The bytes of a file of this mailbox: its size is asked first, and a file that is missing, not
  // a regular file, larger than maxFileBytes or unreadable counts as missing.
  [[nodiscard]] std::optional<std::string> read(const std::filesystem::path& file) const;
  // The entries whose names are profile report files, with their profile names, in listing
  // order; absent when the directory cannot be listed.
  struct ProfileFile {
    std::string name;
    std::string profile;
  };
  [[nodiscard]] std::optional<std::vector<ProfileFile>> profileFiles() const;
  // A profile's stored report while it is within profileReportWindow of `now`; absent when
  // missing, damaged, undated or older.
  [[nodiscard]] std::optional<Bridge::Report> previousReport(std::string_view profile, Date now) const;
  // The state file as the browsers would read it; absent when missing or damaged.
  [[nodiscard]] std::optional<Bridge::State> readState() const;

  // --- writing ---------------------------------------------------------------------------------

  // Replaces the profile's report file atomically (0600), clearing now and then the temporaries
  // killed writers of profile reports left.  Throws std::system_error, or the encoder's error,
  // when it cannot; the old file is then left whole.
  void storeProfileReport(std::string_view profile, const Bridge::Report& report) const;

  // One writer's part of a state file update.
  struct StateChange {
    // The writer's mixes.  When `publishing`, they take the place of the mixes on file;
    // otherwise the mixes on file stay while the file is fresh, and these are written only when
    // none are in force there (no file, a damaged one, or one 6 seconds old or older).
    Bridge::MixMap mixes;
    bool publishing = false;
    // The writer's pending commands.  Together with the fresh commands on file, whoever wrote
    // them, the later-dated command of each tab is written; commands that are not fresh are not.
    Bridge::CommandMap commands;
  };
  // What an update did: the date of the state it wrote, or why it wrote nothing.
  struct StateUpdate {
    std::optional<Date> written;
    std::optional<Bridge::WriteFailure> failure;
  };
  // Reads the state file, merges `change` into what is in force there and replaces the file
  // atomically (0600), holding the writers' lock throughout.  Waits at most 3 seconds for one
  // other holder of the lock (saying once on standard error after half a second whom it waits
  // for); after a holder kept it that long, later updates try once without waiting until the
  // lock is had again.  The Safari development mailbox is made first (0700) when it is this one;
  // no other mailbox is made here.  Takes the current time once, after the lock.  Never throws:
  // a failure names the file it was about (the lock, the mailbox that could not be made, or the
  // state file) with the system's reason, or what is wrong with the lock or the mailbox and the
  // fix.
  [[nodiscard]] StateUpdate updateState(const StateChange& change) const;

 private:
  // What the mailbox keeps between its operations.
  struct Memory;

  std::filesystem::path directory_;
  std::unique_ptr<Memory> memory_;
};

}  // namespace ovra
