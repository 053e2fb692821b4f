#pragma once

// The bridge between browser profiles and the desktop application: the records that cross
// between them, tab identifiers, and BrowserExtensionBridge, one browser's end of a mailbox
// directory.  This is the header the desktop application includes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/export.h"
#include "platform/uuid.h"

namespace ovra {

class Mailbox;

class OVRA_EXPORT BrowserExtensionBridge final {
 public:
  // Seconds since 2001-01-01 00:00:00 UTC.
  using Date = double;

  // The version of the report format, and of the answer to it.
  static constexpr std::int64_t formatVersion = 1;

  // One browser tab as the extension reports it.
  struct Tab {
    std::int64_t id = 0;  // the browser's own tab number
    bool playing = false;
    std::string url;
    std::string title;
    std::optional<bool> spatialized;
    std::optional<std::string> route;

    friend bool operator==(const Tab&, const Tab&) = default;
  };

  // One browser profile's tab report; also the content of a profile report file.
  struct Report {
    std::optional<Date> date;
    std::int64_t version = formatVersion;
    std::vector<Tab> tabs;
    std::optional<std::vector<std::int64_t>> openTabIDs;
    std::optional<std::vector<std::int64_t>> closedTabIDs;

    friend bool operator==(const Report&, const Report&) = default;
  };

  // The audio mix the application wants for one tab.  Values travel unchecked.
  struct Mix {
    float gain = 1;
    bool spatial = false;
    float x = 0;
    float y = 0;
    float z = 0;
    std::optional<float> earlyReflections;

    // Member by member with the built-in float ==, which is IEEE-754's: NaN equals nothing and
    // +0 equals -0; an absent earlyReflections equals only an absent one.  Publishing relies on
    // it to see a change.
    friend bool operator==(const Mix&, const Mix&) = default;
  };

  // One play or pause request for one tab.
  struct Command {
    Uuid id;
    Date date = 0;
    bool play = false;

    friend bool operator==(const Command&, const Command&) = default;
  };

  using MixMap = std::unordered_map<std::string, Mix>;
  using CommandMap = std::unordered_map<std::string, Command>;

  // What the application publishes for one browser: the content of "mix.json".  Keyed by tab
  // identifier.
  struct State {
    Date date = 0;
    MixMap mixes;
    CommandMap commands;

    friend bool operator==(const State&, const State&) = default;
  };

  // The answer to one report, keyed by the browser's tab number in decimal.  Response() is the
  // inactive answer.
  struct Response {
    Response() = default;
    explicit Response(bool isActive, MixMap mixMap = {}, CommandMap commandMap = {})
        : active(isActive), mixes(std::move(mixMap)), commands(std::move(commandMap)) {}

    [[nodiscard]] static constexpr std::int64_t version() { return formatVersion; }
    bool active = false;
    MixMap mixes;
    CommandMap commands;
  };

  // Why the state file could not be written.
  struct WriteFailure {
    // What could not be written: the state file, or the mailbox that could not be made.
    std::filesystem::path file;
    // The system's error; std::errc::invalid_argument when the state has no JSON form.
    std::error_code code;
    // For a person: the system's text ("No space left on device"), or why encoding failed; for
    // the writers' lock and for a mailbox another user could swap, what is wrong with which
    // path and what to do ("the lock \"…/.mix.json.lock\" is a folder, not a file; run: rmdir …").
    std::string reason;
  };

  // One tab of the inventory: its tab identifier and the tab as stored (or its idle form), with
  // the name of the profile that reported it and whether that profile is live.
  struct InventoryEntry {
    std::string id;
    Tab tab;
    std::string profile;
    bool live = true;
  };

  // The bundle identifier under which the Safari bridge is known.
  static constexpr std::string_view bundleID = "com.apple.Safari";
  // Freshness window of mailbox records, in seconds.
  static constexpr double lifetime = 6;
  // A report with more tabs is turned away unread; a stored report never holds more.
  static constexpr std::size_t maxReportedTabs = 512;
  // Id lists longer than this are not trusted: an over-long open list counts as absent, and only
  // this many closed ids are used.
  static constexpr std::size_t maxTabIDList = 4096;

  // One request for a tab to play or pause, as sendPlayback queued it: the tab as the inventory
  // listed it, and what was asked (a toggle already resolved).
  struct PlaybackRequest {
    InventoryEntry tab;
    bool play = false;
  };

  // Binds a bridge to `directory`; without one, to the Safari mailbox (the application group's
  // container named by "OvraSafariAppGroup", else the Safari development mailbox, else none,
  // which makes the bridge inert).  Never touches the disk.
  explicit BrowserExtensionBridge(std::optional<std::filesystem::path> directory = std::nullopt);
  // Waits for queued work, then releases the bridge.  Writes and removes nothing.
  ~BrowserExtensionBridge();
  BrowserExtensionBridge(const BrowserExtensionBridge&) = delete;
  BrowserExtensionBridge& operator=(const BrowserExtensionBridge&) = delete;

  // The mailbox directory; absent for an inert bridge.
  [[nodiscard]] const std::optional<std::filesystem::path>& directory() const { return directory_; }
  // The files of that directory and their rules; nullptr for an inert bridge.
  [[nodiscard]] const Mailbox* mailbox() const { return mailbox_.get(); }

  // The Safari bridge, created on first use and never destroyed.
  [[nodiscard]] static BrowserExtensionBridge& shared();

  // "extension-" + the first 16 bytes of SHA-256(profile + ":" + tabID) in lower-case hex.
  [[nodiscard]] static std::string tabID(std::string_view profile, std::int64_t tabID);
  // True exactly for texts of the tab identifier form.
  [[nodiscard]] static bool isExtensionTabID(std::string_view text);

  // Browser side: admits, cleans, merges and stores a profile's report, then answers from the
  // state file.  Returns the inactive answer for an inert bridge, a version other than 1, or
  // more than 512 tabs.  Throws (std::system_error, or the encoder's error) only when storing
  // the profile report file fails; the old file is then left as it was.
  [[nodiscard]] Response exchange(const Report& report, std::optional<Uuid> profile) const;

  // Application side: the tabs of every live profile, and with `retainIdleTabs` of every idle
  // profile that lists tabs (in idle form).  Empty (not an empty list) when no profile counts,
  // the bridge is inert or the directory cannot be listed.
  [[nodiscard]] std::optional<std::vector<InventoryEntry>> inventory(bool retainIdleTabs) const;
  // The same entries handed to `visit` one at a time, in the same order, instead of gathered: for
  // a caller that passes them on, so that its memory does not grow with the number of tabs.  An
  // entry is valid only during its call.  False where the other form returns nothing.
  bool inventory(bool retainIdleTabs, const std::function<void(const InventoryEntry&)>& visit) const;

  // Application side: hands the mixes of this browser's tabs (keyed by tab identifier) to the
  // state writer.  Returns at once; the write happens on the bridge's queue.  Changed mixes are
  // written at once; unchanged ones again only once the last write is 1.5 seconds old, and not
  // at all while they are empty and `keepAlive` is false.
  //
  // Every write of the state file, here and by sendPlayback, is Mailbox::updateState: it keeps the
  // fresh commands already on file, whichever process wrote them, so that the application and
  // ovra-bridge (or two applications) may write one mailbox side by side and a command any of them
  // accepted still reaches its tab.  A write that only carries a command keeps the mixes on file
  // while the file is fresh (they are whoever published last), else writes this bridge's.
  void publish(MixMap mixes, bool keepAlive = true);

  // Application side: asks one tab to play (true), pause (false) or toggle (absent).  True when
  // the tab is in the inventory and the command has been queued for writing.
  [[nodiscard]] bool sendPlayback(std::string_view tabID, std::optional<bool> play);
  // The same, telling which tab was asked and what; absent where sendPlayback gives false.
  [[nodiscard]] std::optional<PlaybackRequest> requestPlayback(std::string_view tabID, std::optional<bool> play);

  // The bridge of a browser by bundle identifier: the Safari bridge for "com.apple.Safari",
  // one bridge per native-messaging browser otherwise; nullptr for any other identifier.
  [[nodiscard]] static BrowserExtensionBridge* bridge(std::string_view bundleID);

  // Publishes a complete snapshot of the application's mixes to every known bridge: each gets
  // its entry of `mixes` (an empty map when it has none), with keepAlive exactly when its
  // bundle identifier is in `keepAlive`.
  static void publish(const std::unordered_map<std::string, MixMap>& mixes,
                      const std::set<std::string, std::less<>>& keepAlive = {});

  // Blocks until the work queued on this bridge so far has run (tests and tools).
  void waitUntilIdle();

  // Application side: waits for the work queued so far, then tells why the last attempt to
  // write the state file failed; empty when it succeeded or none was made.  A publication that
  // had nothing to write leaves the answer as it was.  (Publishing itself reports nothing: the
  // application publishes on and the next write retries.)
  [[nodiscard]] std::optional<WriteFailure> lastWriteFailure();

 private:
  class Publisher;

  [[nodiscard]] Response response(const std::vector<Tab>& tabs, const std::string& profile) const;

  std::optional<std::filesystem::path> directory_;
  std::unique_ptr<Mailbox> mailbox_;
  // The application side's queue and what it keeps between writes; destroyed first, so that its
  // queued writes still find the mailbox.
  std::unique_ptr<Publisher> publisher_;
};

}  // namespace ovra
