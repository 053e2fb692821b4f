#pragma once

// One tab's MPRIS player on the user's session bus: a connection of its own that owns the
// player's name and serves /org/mpris/MediaPlayer2 (the root and the Player interface).  Clients
// address a player through the connection that owns its name, so players cannot share one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mpris/tab_players.h"

struct sd_bus;

namespace ovra::mpris {

class BusPlayer {
 public:
  // What the player's clients ask for, passed on with the player's bus name; each answers empty
  // on success or with why not.
  struct Requests {
    std::function<std::optional<std::string>(const std::string& busName, std::optional<bool> play)> playback;
    std::function<std::optional<std::string>(const std::string& busName, double volume)> volume;
  };

  // The desktop entry of the application, for clients that show its icon and name.
  static constexpr const char* kDesktopEntry = "com.ovra.app";

  // Empty when a connection to the user's session bus can be made; otherwise why not.
  [[nodiscard]] static std::optional<std::string> checkSessionBus();

  // Connects, serves the interfaces and takes `view.busName`; nullptr after putting into `error`
  // why that failed (no session bus, or the name is someone else's).
  [[nodiscard]] static std::unique_ptr<BusPlayer> open(const PlayerView& view, const Requests& requests,
                                                       std::string& error);
  // Leaves the bus, which gives the name up.
  ~BusPlayer();
  BusPlayer(const BusPlayer&) = delete;
  BusPlayer& operator=(const BusPlayer&) = delete;

  // Shows `view` and tells the clients what changed of it (PropertiesChanged).
  void show(const PlayerView& view);

  // For the caller's poll: the descriptor, the events to wait for, and when the connection has a
  // timeout of its own (CLOCK_MONOTONIC, microseconds).
  [[nodiscard]] int waitHandle() const;
  [[nodiscard]] short events() const;
  [[nodiscard]] std::optional<std::uint64_t> timeout() const;
  // Serves everything that arrived and sends what is queued; false once the connection is lost.
  [[nodiscard]] bool process();

  // What the bus's callbacks read and call.
  [[nodiscard]] const PlayerView& view() const { return view_; }
  [[nodiscard]] const Requests& requests() const { return requests_; }

 private:
  BusPlayer(PlayerView view, Requests requests) : view_(std::move(view)), requests_(std::move(requests)) {}

  PlayerView view_;
  Requests requests_;
  sd_bus* bus_ = nullptr;
};

}  // namespace ovra::mpris
