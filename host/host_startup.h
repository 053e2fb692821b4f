#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "setup/browser_extension_setup.h"

namespace ovra::host {

// The lines start-up and the loop leave on standard error before ending with status 1.
inline constexpr std::string_view kIdentityMissingMessage =
    "Extension identity is missing from the installed Ovra build.";
inline constexpr std::string_view kUnsupportedBrowserMessage = "The parent process is not a supported browser.";
inline constexpr std::string_view kOriginMismatchMessage = "Extension origin does not match the installed Ovra build.";
inline constexpr std::string_view kExchangeFailedMessage = "Could not exchange a browser message.";

// What start-up establishes before the loop may run.
struct HostSetup {
  std::filesystem::path hostURL;    // the host's executable, symbolic links resolved
  std::filesystem::path appURL;     // the application bundle around it
  std::string bundleID;             // the calling browser's
  std::filesystem::path directory;  // the browser's mailbox
};

// Either the set-up, or the message of the first check that refused.
struct StartupResult {
  std::optional<HostSetup> setup;
  std::string refusal;
};

// The start of the refusal of a mailbox that another user could swap; the reason and its fix
// follow.
inline constexpr std::string_view kUntrustedMailboxMessage = "The mailbox cannot be trusted: ";

// The host's own executable from argument 0: made absolute against the current directory, with
// symbolic links resolved.  Empty for an empty argument.
[[nodiscard]] std::filesystem::path resolveHostURL(std::string_view argument0);

// Runs the checks in their fixed order: the extension identity in the Info dictionary of the
// application bundle three levels above the host, the calling browser among the ancestors in
// `processes`, the origin in `arguments` (the command line without argument 0), and last that
// no other user could swap the browser's mailbox or a folder on the way to it.  Reads the
// folders on the way to the mailbox only, and creates nothing.
[[nodiscard]] StartupResult startUp(std::string_view argument0, const std::vector<std::string>& arguments,
                                    const platform::ProcessTable& processes);

// Writes "Ovra browser helper: " + message + a line feed to standard error with write(2) and
// ends the process with status 1.  Standard output is not touched.
[[noreturn]] void fail(std::string_view message);

}  // namespace ovra::host
