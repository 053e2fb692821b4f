#pragma once

// The tool's way into a browser's mailbox, for the commands that write to it.

#include <filesystem>
#include <optional>
#include <string>

#include "bridge/browser_extension_bridge.h"
#include "tools/ovra-bridge/browser_names.h"

namespace ovra::tool {

using Bridge = BrowserExtensionBridge;

// Why the bridge of `browser` has no mailbox, for a person: a setup problem to fix, or a build
// made without one.
[[nodiscard]] std::string noMailboxReason(const Browser& browser);

// The bridge of a browser, with a mailbox that publishing can write into; nullptr after telling
// the user why there is none, or why it cannot be trusted.
[[nodiscard]] Bridge* writableBridge(const Browser& browser);

// Why the mailbox of `browser` at `mailbox` cannot be trusted, for a person: another user could
// swap it or a folder on the way to it, so that what it holds would be theirs.  Absent when
// nobody could.
[[nodiscard]] std::optional<std::string> untrustedMailboxReason(const Browser& browser,
                                                                const std::filesystem::path& mailbox);

// The state file of a bridge that has a mailbox.
[[nodiscard]] std::filesystem::path stateFile(const Bridge& bridge);

// Why a write of the state file failed, for a person: the file and what the system said, e.g.
// `could not write "…/mix.json": No space left on device`.
[[nodiscard]] std::string describe(const Bridge::WriteFailure& failure);

}  // namespace ovra::tool
