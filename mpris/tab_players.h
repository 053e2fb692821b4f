#pragma once

// Which tabs have a player on the bus and what each one shows, decided from the mailboxes alone:
// a tab of a live profile gets a player when it plays, and keeps it while it plays, while it was
// paused through its player, and for a grace period after it went silent by itself; it loses it
// as soon as it leaves the live inventory.  Requests from a player (play, pause, volume) are
// written to the browser's state file.  Time comes from the process's clock (platform::now), so
// that tests move it by hand; the caller re-reads a mailbox when it changed and runs the due
// rules at the time nextDue() names.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bridge/browser_extension_bridge.h"
#include "mpris/state_file.h"
#include "platform/clock.h"

namespace ovra::mpris {

// One browser's mailbox as the service sees it.
struct Mailbox {
  std::string browserName;   // shown in each player's Identity; named in its bus name
  Bridge* bridge = nullptr;  // one with a mailbox directory
};

// What one player shows on the bus.
struct PlayerView {
  std::string busName;
  std::string trackPath;
  std::string identity;
  std::string title;
  std::optional<std::string> url;  // absent when too long to be an address a browser reported
  bool playing = false;
  double volume = 1;

  friend bool operator==(const PlayerView&, const PlayerView&) = default;
};

class TabPlayers {
 public:
  using Date = platform::Date;
  using Log = std::function<void(const std::string&)>;

  // A tab that went silent by itself keeps its player this long (seconds), so that the gap
  // between two tracks does not make it vanish and come back.
  static constexpr double kSilenceGrace = 10;
  // A volume set through a player is written again this often while the tab lives (seconds):
  // the browsers take a state file older than the bridge's lifetime (6 s) for no state at all,
  // and this leaves room for a slow machine.
  static constexpr double kKeepAliveInterval = 2;
  // Each player is a connection to the bus; a desktop's media list is no use with more.
  static constexpr std::size_t kMaxPlayers = 32;

  // `leftOutProfiles`: profile names (a UUID in either case, or "default") whose tabs get no
  // player.  `log` receives what a person should learn about failed writes.
  TabPlayers(std::vector<Mailbox> mailboxes, StateFile& stateFile, std::set<std::string> leftOutProfiles, Log log);

  [[nodiscard]] std::size_t mailboxCount() const { return mailboxes_.size(); }
  [[nodiscard]] const Mailbox& mailbox(std::size_t index) const { return mailboxes_[index].mailbox; }

  // The reports of `profiles` in mailbox `index` changed (absent: any profile's may have): re-read
  // the mailbox now, and once more when each of those reports can no longer be live.
  void reportsChanged(std::size_t index, const std::optional<std::set<std::string>>& profiles = std::nullopt);
  // The state file of mailbox `index` changed (or may have): re-read it.
  void stateChanged(std::size_t index);
  // Runs every rule that is due now.
  void runDue();
  // When runDue() has work next; absent while nothing is pending.
  [[nodiscard]] std::optional<Date> nextDue() const;

  // The players that belong on the bus now, by bus name.
  [[nodiscard]] const std::map<std::string, PlayerView>& players() const { return views_; }

  // Sends the tab of player `busName` a play (true), pause (false) or toggle (absent) command.
  // Empty on success; otherwise why not, for the client and a person.
  [[nodiscard]] std::optional<std::string> sendPlayback(const std::string& busName, std::optional<bool> play);
  // Publishes `volume`, held to 0…1, as the gain of the tab of player `busName`, keeping the
  // other tabs' mixes and the rest of this tab's mix, and keeps it published while the tab lives
  // and no other writer changed it.  Empty on success; otherwise why not.
  [[nodiscard]] std::optional<std::string> setVolume(const std::string& busName, double volume);

 private:
  struct MailboxState {
    Mailbox mailbox;
    std::vector<Bridge::InventoryEntry> live;
    std::optional<Bridge::State> state;
    // When the report of each profile with live tabs was last seen to change: it cannot be live
    // past that time and a little more, so the mailbox is read again then.
    std::map<std::string, Date, std::less<>> lastChange;
    std::optional<Date> keepAliveRetry;
  };
  using Key = std::pair<std::size_t, std::string>;  // mailbox, tab identifier
  struct TabRecord {
    Bridge::InventoryEntry entry;
    bool hasPlayer = false;
    std::optional<Date> silentSince;
    std::optional<Date> pausedAt;       // a pause sent through the player
    std::optional<Bridge::Mix> ownMix;  // the mix of a volume set through the player
  };

  void readReports(std::size_t index);
  // Forgets profiles without live tabs, and dates those seen for the first time `now`.
  void trackProfiles(std::size_t index, Date now);
  [[nodiscard]] std::optional<Date> rereadDue(std::size_t index) const;
  void readState(std::size_t index, Date now);
  void keepVolumesAlive(std::size_t index, Date now);
  [[nodiscard]] bool holdsVolumes(std::size_t index) const;
  [[nodiscard]] bool stateIsFresh(const MailboxState& mailbox, Date now) const;
  [[nodiscard]] std::optional<Date> keepAliveDue(std::size_t index) const;
  void applyRules(Date now);
  [[nodiscard]] PlayerView viewOf(const TabRecord& record, std::size_t index, std::size_t liveProfiles, Date now) const;
  [[nodiscard]] TabRecord* recordOf(const std::string& busName, std::size_t& index);

  std::vector<MailboxState> mailboxes_;
  StateFile& stateFile_;
  std::set<std::string> leftOutProfiles_;  // upper case
  Log log_;
  std::map<Key, TabRecord> records_;
  std::map<std::string, PlayerView> views_;
  std::map<std::string, Key> keys_;  // by bus name
};

}  // namespace ovra::mpris
