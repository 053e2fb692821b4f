/*
 * Computes where the build's layout puts host manifests for a browser. manifestURL gives the
 * user's own file below the home directory. systemManifestURLs gives the layout's every-user
 * folders for that bundle identifier, each joined with the shared manifest file name. A browser
 * without a nativeDirectory gets neither.
 */
#include "platform/environment.h"
#include "platform/home.h"
#include "setup/browser_extension_setup.h"
#include "setup/internal/browser_table.h"
#include "setup/internal/layout.h"

namespace ovra {

using setup::internal::manifestFileName;

std::optional<std::filesystem::path> BrowserExtensionSetup::manifestURL(const Browser& browser) {
  if (!browser.nativeDirectory) return std::nullopt;
  const auto home = platform::processHomeDirectory();
  // Without a home there is no user manifest path at all, rather than one relative to the current
  // directory.
  if (!home) return std::nullopt;
  // Read afresh: the browser, started with this environment, does the same.
  const auto configHome = platform::environmentVariable("XDG_CONFIG_HOME");
  return setup::manifestDirectory(setup::buildLayout(), browser.bundleID, *browser.nativeDirectory, *home, configHome) /
         manifestFileName();
}

std::vector<std::filesystem::path> BrowserExtensionSetup::systemManifestURLs(const Browser& browser) {
  std::vector<std::filesystem::path> manifests;
  if (!browser.nativeDirectory) return manifests;
  for (const auto& directory : setup::buildLayout().systemManifestDirectories) {
    if (directory.bundleID == browser.bundleID)
      manifests.push_back(std::filesystem::path(directory.path) / manifestFileName());
  }
  return manifests;
}

}  // namespace ovra
