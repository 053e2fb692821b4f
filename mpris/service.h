#pragma once

// The MPRIS service: one player per playing tab of the given mailboxes on the user's session
// bus, kept in step with the mailboxes until a stop request (SIGINT or SIGTERM).

#include <set>
#include <string>
#include <vector>

#include "mpris/state_file.h"
#include "mpris/tab_players.h"

namespace ovra::mpris {

struct ServiceSettings {
  std::vector<Mailbox> mailboxes;         // the browsers served; each bridge has a directory
  std::set<std::string> leftOutProfiles;  // profiles whose tabs get no player
  StateFile* stateFile = nullptr;
  TabPlayers::Log log;  // one line for a person per event worth telling
};

// Runs the service in the calling thread.  Returns 0 after a stop request, 1 after a failure it
// told `log` about (no session bus, no way to watch the mailboxes, the bus connection lost).
[[nodiscard]] int runService(const ServiceSettings& settings);

}  // namespace ovra::mpris
