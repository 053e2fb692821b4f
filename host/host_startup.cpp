#include "host/host_startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "host/calling_browser.h"
#include "platform/bundle.h"
#include "platform/write_all.h"

namespace ovra::host {
namespace {

constexpr std::string_view kFailurePrefix = "Ovra browser helper: ";

// Comparisons are whole and case-sensitive: a prefix or a case-folded match would let a
// look-alike extension in.
bool isExpectedOrigin(std::string_view bundleID, const std::string& extensionIdentity,
                      const std::vector<std::string>& arguments) {
  const auto caller = BrowserExtensionSetup::allowedCaller(bundleID, extensionIdentity);
  return caller && caller->argument < arguments.size() && arguments[caller->argument] == caller->name;
}

StartupResult refused(std::string_view message) { return {std::nullopt, std::string(message)}; }

}  // namespace

std::filesystem::path resolveHostURL(std::string_view argument0) {
  if (argument0.empty()) return {};
  std::error_code error;
  auto path = std::filesystem::absolute(std::filesystem::path(argument0), error);
  if (error) return {};
  auto resolved = std::filesystem::canonical(path, error);
  // A path that cannot be resolved is kept as written; the bundle lookup then decides.
  return error ? path.lexically_normal() : resolved;
}

StartupResult startUp(std::string_view argument0, const std::vector<std::string>& arguments,
                      const platform::ProcessTable& processes) {
  HostSetup setup{};
  setup.hostURL = resolveHostURL(argument0);
  // Executable, its MacOS folder, Contents: what is left is the application bundle.
  setup.appURL = setup.hostURL.parent_path().parent_path().parent_path();

  // The installed application's bundle decides the identity, never the host's own Info
  // dictionary, and the value is used exactly as stored.  Firefox callers are checked too: a
  // broken installation refuses everyone alike.
  std::optional<std::string> extensionIdentity;
  if (!setup.appURL.empty()) {
    if (auto bundle = platform::openBundle(setup.appURL)) {
      extensionIdentity = bundle->info.string(BrowserExtensionSetup::extensionIDKey);
    }
  }
  if (!extensionIdentity) return refused(kIdentityMissingMessage);

  auto bundleID = callingBrowser(processes);
  if (!bundleID) return refused(kUnsupportedBrowserMessage);

  if (!isExpectedOrigin(*bundleID, *extensionIdentity, arguments)) return refused(kOriginMismatchMessage);

  setup.directory = BrowserExtensionSetup::mailboxURL(*bundleID);
  // Whoever can swap the mailbox chooses the commands this host hands the user's tabs and reads
  // what they report.  A mailbox that cannot be used ends the host as a missing one does, with
  // status 1, but with the reason said.
  if (const auto untrusted = BrowserExtensionSetup::untrustedLocation(setup.directory)) {
    return refused(std::string(kUntrustedMailboxMessage) + untrusted->problem + "; " + untrusted->fix + ".");
  }
  setup.bundleID = std::move(*bundleID);
  return {std::move(setup), {}};
}

void fail(std::string_view message) {
  // One write(2) of the whole line where possible: standard error may be shared with the
  // browser's own log, and a line cut between writes could interleave with it.
  std::string line;
  line.reserve(kFailurePrefix.size() + message.size() + 1);
  line.append(kFailurePrefix).append(message).append("\n");
  // Nothing is left to tell when even standard error fails.
  (void)platform::writeAll(STDERR_FILENO, line);
  std::exit(EXIT_FAILURE);
}

}  // namespace ovra::host
