#include "mpris/service.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>

#include "mpris/bus_player.h"
#include "mpris/mailbox_watch.h"
#include "platform/clock.h"
#include "platform/stop_signals.h"

namespace ovra::mpris {
namespace {

std::uint64_t monotonicMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

// The players on the bus, made to match what TabPlayers says belongs there.
class Bus {
 public:
  Bus(TabPlayers& players, const TabPlayers::Log& log) : players_(players), log_(log) {
    requests_.playback = [this](const std::string& busName, std::optional<bool> play) {
      return players_.sendPlayback(busName, play);
    };
    requests_.volume = [this](const std::string& busName, double volume) {
      return players_.setVolume(busName, volume);
    };
  }

  void match() {
    const auto& wanted = players_.players();
    for (auto it = onBus_.begin(); it != onBus_.end();) {
      it = wanted.contains(it->first) ? std::next(it) : onBus_.erase(it);
    }
    for (const auto& [name, view] : wanted) {
      if (const auto found = onBus_.find(name); found != onBus_.end()) {
        found->second->show(view);
      } else if (!refused_.contains(name)) {
        std::string error;
        if (auto player = BusPlayer::open(view, requests_, error)) {
          onBus_.emplace(name, std::move(player));
        } else {
          // Tried again after the next change in a mailbox, not on every turn of the loop.
          log_(error);
          refused_.insert(name);
        }
      }
    }
  }

  void forgetRefusals() { refused_.clear(); }

  // Appends each player's descriptor to `fds` and narrows `timeoutMs` to their own timeouts.
  void prepare(std::vector<pollfd>& fds, int& timeoutMs) {
    const std::uint64_t now = monotonicMicros();
    polled_.clear();
    for (const auto& [name, player] : onBus_) {
      fds.push_back(pollfd{.fd = player->waitHandle(), .events = player->events(), .revents = 0});
      polled_.push_back(player.get());
      if (const auto at = player->timeout()) {
        const std::uint64_t left = *at > now ? (*at - now + 999) / 1000 : 0;
        const int ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
      }
    }
  }

  // Serves the players whose connection has news or a timeout that passed, `fds` from `first` on
  // being theirs as prepare() left them; false when a connection was lost.
  [[nodiscard]] bool process(const std::vector<pollfd>& fds, std::size_t first) {
    const std::uint64_t now = monotonicMicros();
    for (std::size_t i = 0; i < polled_.size(); ++i) {
      BusPlayer& player = *polled_[i];
      const auto timeout = player.timeout();
      if (fds[first + i].revents == 0 && !(timeout && *timeout <= now)) continue;
      if (!player.process()) {
        log_("lost the connection of " + player.view().busName + " to the session bus");
        return false;
      }
    }
    return true;
  }

 private:
  TabPlayers& players_;
  const TabPlayers::Log& log_;
  BusPlayer::Requests requests_;
  std::map<std::string, std::unique_ptr<BusPlayer>> onBus_;
  std::vector<BusPlayer*> polled_;  // in the order of the last prepare()
  std::set<std::string> refused_;
};

// While no tab has a player, the mailboxes' news is taken at most this often (seconds): a browser
// reporting every 1.5 s then wakes the service half as often, and a tab that starts playing gets
// its player this much later at most.  With a player on the bus, news is taken at once.
constexpr double kQuietHoldOff = 3;

std::optional<platform::Date> earliest(std::optional<platform::Date> a, std::optional<platform::Date> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

int millisecondsUntil(const std::optional<platform::Date>& due) {
  if (!due) return -1;
  const double left = std::ceil((*due - platform::now()) * 1000);
  if (left <= 0) return 0;
  return left >= INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace

int runService(const ServiceSettings& settings) {
  const auto& log = settings.log;
  if (const auto problem = BusPlayer::checkSessionBus()) {
    log(*problem);
    return 1;
  }
  std::vector<std::filesystem::path> directories;
  for (const auto& mailbox : settings.mailboxes) directories.push_back(*mailbox.bridge->directory());
  std::optional<MailboxWatch> watch;
  try {
    watch.emplace(directories);
  } catch (const std::system_error& error) {
    log(std::string(error.what()));
    return 1;
  }
  platform::StopSignals stop;
  TabPlayers players(settings.mailboxes, *settings.stateFile, settings.leftOutProfiles, log);
  for (std::size_t index = 0; index < players.mailboxCount(); ++index) {
    players.reportsChanged(index);
    players.stateChanged(index);
  }
  Bus bus(players, log);
  bus.match();

  std::optional<platform::Date> heldUntil;
  while (true) {
    if (heldUntil && *heldUntil <= platform::now()) heldUntil.reset();
    // A held watch is not waited for: its news waits in the kernel's queue.
    const short watchEvents = heldUntil ? 0 : POLLIN;
    std::vector<pollfd> fds = {{.fd = stop.waitHandle(), .events = POLLIN, .revents = 0},
                               {.fd = watch->waitHandle(), .events = watchEvents, .revents = 0}};
    int timeoutMs = millisecondsUntil(earliest(players.nextDue(), heldUntil));
    bus.prepare(fds, timeoutMs);
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
      log(std::string("cannot wait for changes: ") + std::strerror(errno));
      return 1;
    }
    // A signal that interrupted the wait has left its note in the pipe for the next one.
    if ((fds[0].revents & POLLIN) != 0 && stop.arrivedWithin(0)) return 0;
    if ((fds[1].revents & POLLIN) != 0) {
      const auto changes = watch->takeChanges();
      for (std::size_t index = 0; index < changes.size(); ++index) {
        const auto& change = changes[index];
        if (change.allProfiles) {
          players.reportsChanged(index);
        } else if (!change.profiles.empty()) {
          players.reportsChanged(index, change.profiles);
        }
        if (change.state) players.stateChanged(index);
      }
      bus.forgetRefusals();
      if (players.players().empty()) heldUntil = platform::now() + kQuietHoldOff;
    }
    if (!bus.process(fds, 2)) return 1;
    players.runDue();
    bus.match();
  }
}

}  // namespace ovra::mpris
