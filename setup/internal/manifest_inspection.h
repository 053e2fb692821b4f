#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "setup/browser_extension_setup.h"

namespace ovra::setup {

// The manifest inspection of BrowserExtensionSetup::inspectHostManifest over given places:
// `searched` in the browser's order, the Firefox form (allowed_extensions) or the Chromium one,
// this application's host (absent: unknown, so not compared) and its Chromium extension identity
// (absent: not compared; the installation check reports it).
[[nodiscard]] BrowserExtensionSetup::ManifestInspection inspectManifests(
    std::span<const std::filesystem::path> searched, bool firefox, const std::optional<std::filesystem::path>& thisHost,
    const std::optional<std::string>& extensionID);

}  // namespace ovra::setup
