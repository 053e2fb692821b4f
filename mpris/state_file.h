#pragma once

// The service's way to a browser's state file ("mix.json"), which the desktop application, other
// ovra-bridge runs and this service all write.  The program that runs the service supplies it,
// so that every writer of a mailbox takes the same lock and keeps what the others published.

#include <functional>
#include <optional>
#include <string>

#include "bridge/browser_extension_bridge.h"

namespace ovra::mpris {

using Bridge = BrowserExtensionBridge;

class StateFile {
 public:
  // What a change starts from: the mixes of a fresh state file and its commands that are still
  // within their lifetime.
  using Change = std::function<void(Bridge::State&)>;

  virtual ~StateFile() = default;
  // The state file of `bridge` as the browsers read it; absent when missing or undecodable.
  [[nodiscard]] virtual std::optional<Bridge::State> read(const Bridge& bridge) = 0;
  // Applies `change` to the state file of `bridge` under the writers' lock and replaces the file
  // atomically.  Empty on success; otherwise a message for a person that names the file and what
  // the system said.
  [[nodiscard]] virtual std::optional<std::string> update(const Bridge& bridge, const Change& change) = 0;
};

// Sets the gain of one tab in `state`, keeping every other tab's mix and the other members of
// this tab's mix (a tab without a mix gets the neutral one: not spatial, at the origin).
// Returns the tab's mix as written.
Bridge::Mix setTabGain(Bridge::State& state, const std::string& tabID, float gain);

}  // namespace ovra::mpris
