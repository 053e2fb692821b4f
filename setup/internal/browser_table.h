#pragma once

// Facts about the browsers that only setup needs, each stated once beside the table.

#include <string>
#include <string_view>

#include "setup/browser_extension_setup.h"

namespace ovra::setup::internal {

inline constexpr std::string_view kFirefoxBundleID = "org.mozilla.firefox";
// The native host's file name, beside the application's main executable.
inline constexpr std::string_view kHostExecutableName = "OvraBrowserHost";

// Firefox takes the add-on identity where the Chromium family takes an extension origin, and
// has no place in the Chrome Web Store.
[[nodiscard]] inline bool isFirefox(std::string_view bundleID) { return bundleID == kFirefoxBundleID; }

// The host manifest's file name in every folder a browser reads manifests from.
[[nodiscard]] inline std::string manifestFileName() { return std::string(BrowserExtensionSetup::hostName) + ".json"; }

// Who may start the host from Firefox (firefox) or from the Chromium family with the extension
// identity `identity`; absent for the Chromium family without an identity.
[[nodiscard]] std::optional<BrowserExtensionSetup::AllowedCaller> allowedCaller(
    bool firefox, const std::optional<std::string>& identity);

// The extension-management page of the browser with this bundle identifier, from its row of the
// table; Chromium's page for an identifier without a row.
[[nodiscard]] std::string_view extensionsPage(std::string_view bundleID);

}  // namespace ovra::setup::internal
