#include "mpris/tab_players.h"

#include <algorithm>
#include <cmath>

#include "bridge/mailbox.h"
#include "mpris/bus_text.h"
#include "mpris/player_name.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace ovra::mpris {
namespace {

// A profile's report counts as live until it is the bridge's lifetime old, and a report may be
// dated up to this far ahead; a re-read this long after a report changed therefore finds it
// expired unless it changed again (seconds).
constexpr double kRereadDelay = Bridge::lifetime + ovra::Mailbox::futureTolerance;
// A report still live when it should have expired (the clock was set back) is looked at again
// this much later (seconds).
constexpr double kRereadAgain = 1;
// The exchange keeps no longer address; a longer one is not from a browser.
constexpr std::size_t kMaxURLBytes = 2048;

std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// How Identity names a profile when a browser has several: the first group of its UUID.
std::string profileLabel(const std::string& profile) { return profile.size() == 36 ? profile.substr(0, 8) : profile; }

}  // namespace

TabPlayers::TabPlayers(std::vector<Mailbox> mailboxes, StateFile& stateFile, std::set<std::string> leftOutProfiles,
                       Log log)
    : stateFile_(stateFile), log_(std::move(log)) {
  for (auto& mailbox : mailboxes) mailboxes_.push_back(MailboxState{.mailbox = std::move(mailbox)});
  for (const auto& profile : leftOutProfiles) leftOutProfiles_.insert(upperCase(profile));
}

void TabPlayers::reportsChanged(std::size_t index, const std::optional<std::set<std::string>>& profiles) {
  const Date now = platform::now();
  readReports(index);
  auto& lastChange = mailboxes_[index].lastChange;
  for (const auto& entry : mailboxes_[index].live) {
    if (!profiles || profiles->contains(entry.profile)) lastChange[entry.profile] = now;
  }
  trackProfiles(index, now);
  applyRules(now);
}

void TabPlayers::stateChanged(std::size_t index) {
  const Date now = platform::now();
  readState(index, now);
  applyRules(now);
}

void TabPlayers::runDue() {
  const Date now = platform::now();
  for (std::size_t index = 0; index < mailboxes_.size(); ++index) {
    const auto due = rereadDue(index);
    if (!due || *due > now) continue;
    readReports(index);
    trackProfiles(index, now);
    for (auto& [profile, changed] : mailboxes_[index].lastChange) {
      if (changed + kRereadDelay <= now) changed = now + kRereadAgain - kRereadDelay;
    }
  }
  // Players go first, so that a volume is not kept alive for a tab that just went away.
  applyRules(now);
  for (std::size_t index = 0; index < mailboxes_.size(); ++index) {
    const auto due = keepAliveDue(index);
    if (due && *due <= now) keepVolumesAlive(index, now);
  }
  applyRules(now);
}

std::optional<platform::Date> TabPlayers::nextDue() const {
  std::optional<Date> next;
  const auto consider = [&next](Date at) { next = next ? std::min(*next, at) : at; };
  const Date now = platform::now();
  for (std::size_t index = 0; index < mailboxes_.size(); ++index) {
    const auto& mailbox = mailboxes_[index];
    if (const auto due = rereadDue(index)) consider(*due);
    if (const auto due = keepAliveDue(index)) consider(*due);
    // A player's volume falls back to the tab's own when the state file expires.
    if (stateIsFresh(mailbox, now)) {
      const bool shown = std::any_of(records_.begin(), records_.end(), [&](const auto& item) {
        return item.first.first == index && item.second.hasPlayer;
      });
      if (shown) consider(mailbox.state->date + Bridge::lifetime);
    }
  }
  for (const auto& [key, record] : records_) {
    if (record.hasPlayer && record.silentSince && !record.pausedAt) consider(*record.silentSince + kSilenceGrace);
  }
  return next;
}

std::optional<std::string> TabPlayers::sendPlayback(const std::string& busName, std::optional<bool> play) {
  std::size_t index = 0;
  TabRecord* record = recordOf(busName, index);
  if (record == nullptr) return "the player's tab is gone";
  const bool playing = play.value_or(!record->entry.tab.playing);
  const std::string tabID = record->entry.id;
  const auto failure = stateFile_.update(*mailboxes_[index].mailbox.bridge, [&](Bridge::State& state) {
    state.commands.insert_or_assign(tabID,
                                    Bridge::Command{.id = Uuid::random(), .date = platform::now(), .play = playing});
  });
  if (failure) return failure;
  const Date now = platform::now();
  if (playing) {
    record->pausedAt.reset();
    // The tab gets the whole grace period to start.
    if (!record->entry.tab.playing) record->silentSince = now;
  } else {
    record->pausedAt = now;
  }
  readState(index, now);
  applyRules(now);
  return std::nullopt;
}

std::optional<std::string> TabPlayers::setVolume(const std::string& busName, double volume) {
  if (!std::isfinite(volume)) return "the volume is not a number";
  std::size_t index = 0;
  TabRecord* record = recordOf(busName, index);
  if (record == nullptr) return "the player's tab is gone";
  // Above 1 the page's sound would be amplified, which a media key must not do by surprise; MPRIS
  // asks for 0 in place of a negative volume.
  const auto gain = static_cast<float>(std::clamp(volume, 0.0, 1.0));
  const std::string tabID = record->entry.id;
  Bridge::Mix written;
  const auto failure = stateFile_.update(*mailboxes_[index].mailbox.bridge,
                                         [&](Bridge::State& state) { written = setTabGain(state, tabID, gain); });
  if (failure) return failure;
  record->ownMix = written;
  const Date now = platform::now();
  readState(index, now);
  applyRules(now);
  return std::nullopt;
}

void TabPlayers::readReports(std::size_t index) {
  auto& mailbox = mailboxes_[index];
  mailbox.live.clear();
  auto entries = mailbox.mailbox.bridge->inventory(false);
  if (!entries) return;
  for (auto& entry : *entries) {
    if (entry.live && !leftOutProfiles_.contains(upperCase(entry.profile))) mailbox.live.push_back(std::move(entry));
  }
}

void TabPlayers::trackProfiles(std::size_t index, Date now) {
  auto& mailbox = mailboxes_[index];
  std::set<std::string_view> live;
  for (const auto& entry : mailbox.live) live.insert(entry.profile);
  std::erase_if(mailbox.lastChange, [&](const auto& item) { return !live.contains(item.first); });
  for (const auto profile : live) mailbox.lastChange.try_emplace(std::string(profile), now);
}

std::optional<platform::Date> TabPlayers::rereadDue(std::size_t index) const {
  std::optional<Date> due;
  for (const auto& [profile, changed] : mailboxes_[index].lastChange) {
    due = due ? std::min(*due, changed + kRereadDelay) : changed + kRereadDelay;
  }
  return due;
}

void TabPlayers::readState(std::size_t index, Date now) {
  auto& mailbox = mailboxes_[index];
  mailbox.state = stateFile_.read(*mailbox.mailbox.bridge);
  // While the file is fresh it says what is in effect: a gain someone else wrote, or no mix at
  // all, is a later word than ours, and ours is not written again.  An expired file says nothing.
  if (!stateIsFresh(mailbox, now)) return;
  for (auto& [key, record] : records_) {
    if (key.first != index || !record.ownMix) continue;
    const auto found = mailbox.state->mixes.find(key.second);
    if (found == mailbox.state->mixes.end() || found->second.gain != record.ownMix->gain) {
      record.ownMix.reset();
    } else {
      record.ownMix = found->second;
    }
  }
}

bool TabPlayers::holdsVolumes(std::size_t index) const {
  return std::any_of(records_.begin(), records_.end(),
                     [&](const auto& item) { return item.first.first == index && item.second.ownMix; });
}

bool TabPlayers::stateIsFresh(const MailboxState& mailbox, Date now) const {
  return mailbox.state && ovra::Mailbox::isFresh(mailbox.state->date, now, Bridge::lifetime);
}

std::optional<platform::Date> TabPlayers::keepAliveDue(std::size_t index) const {
  if (!holdsVolumes(index)) return std::nullopt;
  const auto& mailbox = mailboxes_[index];
  const Date now = platform::now();
  // A fresh file is written again well before it expires; an expired or missing one at once,
  // unless the last attempt failed moments ago.
  Date due = stateIsFresh(mailbox, now) ? mailbox.state->date + kKeepAliveInterval : now;
  if (mailbox.keepAliveRetry) due = std::max(due, *mailbox.keepAliveRetry);
  return due;
}

void TabPlayers::keepVolumesAlive(std::size_t index, Date now) {
  auto& mailbox = mailboxes_[index];
  mailbox.keepAliveRetry = now + kKeepAliveInterval;
  std::map<std::string, Bridge::Mix> own;
  for (const auto& [key, record] : records_) {
    if (key.first == index && record.ownMix) own.emplace(key.second, *record.ownMix);
  }
  const auto failure = stateFile_.update(*mailbox.mailbox.bridge, [&](Bridge::State& state) {
    for (const auto& [tabID, mix] : own) {
      // A mix that another writer put there since the last read is theirs to keep.
      state.mixes.try_emplace(tabID, mix);
    }
  });
  if (failure) log_("could not keep a volume set through a player: " + *failure);
  readState(index, now);
}

void TabPlayers::applyRules(Date now) {
  std::map<Key, TabRecord> records;
  std::size_t players = 0;
  // Tabs that are still live keep what is known of them; the rest are forgotten with their
  // players, pauses and volumes.
  for (std::size_t index = 0; index < mailboxes_.size(); ++index) {
    for (const auto& entry : mailboxes_[index].live) {
      Key key{index, entry.id};
      auto node = records_.extract(key);
      TabRecord record = node.empty() ? TabRecord{} : std::move(node.mapped());
      record.entry = entry;
      if (record.hasPlayer) ++players;
      records.insert_or_assign(std::move(key), std::move(record));
    }
  }
  records_ = std::move(records);

  for (auto& [key, record] : records_) {
    const auto& tab = record.entry.tab;
    if (tab.playing) {
      // Playing again after a pause sent through the player, once that pause can no longer be on
      // its way: the tab was resumed some other way.
      if (record.pausedAt && now - *record.pausedAt >= Bridge::lifetime) record.pausedAt.reset();
      record.silentSince.reset();
      if (!record.hasPlayer && players < kMaxPlayers &&
          playerName(mailboxes_[key.first].mailbox.browserName, record.entry.profile, tab.id)) {
        record.hasPlayer = true;
        ++players;
      }
    } else if (record.hasPlayer && !record.pausedAt) {
      if (!record.silentSince) record.silentSince = now;
      if (now - *record.silentSince >= kSilenceGrace) {
        record.hasPlayer = false;
        record.silentSince.reset();
        --players;
      }
    }
  }

  views_.clear();
  keys_.clear();
  for (std::size_t index = 0; index < mailboxes_.size(); ++index) {
    std::set<std::string_view> profiles;
    for (const auto& entry : mailboxes_[index].live) profiles.insert(entry.profile);
    for (const auto& [key, record] : records_) {
      if (key.first != index || !record.hasPlayer) continue;
      PlayerView view = viewOf(record, index, profiles.size(), now);
      keys_.emplace(view.busName, key);
      views_.emplace(view.busName, std::move(view));
    }
  }
}

PlayerView TabPlayers::viewOf(const TabRecord& record, std::size_t index, std::size_t liveProfiles, Date now) const {
  const auto& mailbox = mailboxes_[index];
  const auto& tab = record.entry.tab;
  const auto name = playerName(mailbox.mailbox.browserName, record.entry.profile, tab.id);
  PlayerView view;
  view.busName = name->busName;
  view.trackPath = name->trackPath;
  view.title = busText(tab.title, kMaxTitleCharacters);
  view.identity = mailbox.mailbox.browserName;
  if (liveProfiles > 1) view.identity += " (" + busText(profileLabel(record.entry.profile), kMaxTitleCharacters) + ")";
  if (!view.title.empty()) view.identity += " \u2014 " + view.title;
  if (tab.url.size() <= kMaxURLBytes) view.url = busText(tab.url, kMaxURLBytes);
  view.playing = tab.playing;
  if (stateIsFresh(mailbox, now)) {
    const auto found = mailbox.state->mixes.find(record.entry.id);
    if (found != mailbox.state->mixes.end()) view.volume = std::max(0.0, static_cast<double>(found->second.gain));
  }
  return view;
}

TabPlayers::TabRecord* TabPlayers::recordOf(const std::string& busName, std::size_t& index) {
  const auto key = keys_.find(busName);
  if (key == keys_.end()) return nullptr;
  index = key->second.first;
  const auto record = records_.find(key->second);
  return record == records_.end() ? nullptr : &record->second;
}

}  // namespace ovra::mpris
