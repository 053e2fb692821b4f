/*
 * Finds the Safari development mailbox folder, but only when the main bundle's Info dictionary
 * marks a local Safari build. The folder is the build layout's Safari development path under the
 * home directory taken from the user database.
 */
#include "platform/bundle.h"
#include "platform/home.h"
#include "setup/browser_extension_setup.h"
#include "setup/internal/layout.h"

namespace ovra {
namespace {

constexpr std::string_view kSafariDevelopmentKey = "OvraSafariDevelopment";

}  // namespace

bool BrowserExtensionSetup::isLocalSafariBuild() {
  // A key that yields no Boolean counts as not a local build.
  return platform::mainBundleInfo().boolean(kSafariDevelopmentKey).value_or(false);
}

const std::optional<std::filesystem::path>& BrowserExtensionSetup::safariDevelopmentMailbox() {
  // Computed once: a failed lookup stays failed for the life of the process.
  static const std::optional<std::filesystem::path> mailbox = []() -> std::optional<std::filesystem::path> {
    if (!isLocalSafariBuild()) return std::nullopt;
    auto home = platform::userDatabaseHomeDirectory();
    if (!home) return std::nullopt;
    return *home / setup::buildLayout().safariDevelopmentPath;
  }();
  return mailbox;
}

}  // namespace ovra
