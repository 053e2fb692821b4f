#pragma once

// How ovra-bridge processes change a browser's state file without undoing each other: each
// change reads the file, keeps what is still fresh, applies its own part and writes the result,
// all under a lock that only ovra-bridge processes take (the host never waits for it).

#include <functional>
#include <optional>
#include <string>

#include "tools/ovra-bridge/mailbox_access.h"

namespace ovra::tool {

// What a change starts from: the mixes of a fresh state file, and every command of the file
// that is still within its lifetime, whoever wrote it.  Its `date` is the time of the write.
using StateChange = std::function<void(Bridge::State&)>;

// Applies `change` to the state file of `bridge` (which has a mailbox) and writes it by atomic
// replacement.  Empty on success; otherwise a message for a person that names the file and
// what the system said, e.g. `could not write "…/mix.json": No space left on device`.
[[nodiscard]] std::optional<std::string> updateState(const Bridge& bridge, const StateChange& change);

}  // namespace ovra::tool
