#include "platform/bundle.h"
#include "platform/home.h"
#include "setup/browser_extension_setup.h"

namespace ovra {
namespace {

constexpr std::string_view kSafariDevelopmentKey = "OvraSafariDevelopment";
constexpr std::string_view kSafariDevelopmentPath = "Library/Application Support/com.ovra.app/Safari Development";

}  // namespace

bool BrowserExtensionSetup::isLocalSafariBuild() {
  return platform::mainBundleInfo().boolean(kSafariDevelopmentKey).value_or(false);
}

const std::optional<std::filesystem::path>& BrowserExtensionSetup::safariDevelopmentMailbox() {
  // Computed once: a failed lookup stays failed for the life of the process.
  static const std::optional<std::filesystem::path> mailbox = []() -> std::optional<std::filesystem::path> {
    if (!isLocalSafariBuild()) return std::nullopt;
    auto home = platform::userDatabaseHomeDirectory();
    if (!home) return std::nullopt;
    return *home / kSafariDevelopmentPath;
  }();
  return mailbox;
}

}  // namespace ovra
