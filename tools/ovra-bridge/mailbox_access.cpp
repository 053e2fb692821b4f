#include "tools/ovra-bridge/mailbox_access.h"

#include <system_error>

#include "bridge/mailbox.h"
#include "platform/home.h"
#include "tools/ovra-bridge/doctor.h"
#include "tools/ovra-bridge/output.h"

namespace ovra::tool {

std::string noMailboxReason(const Browser& browser) {
  // Both places Safari's mailbox can be, the application group's container and the development
  // mailbox, lie below the home directory that the user database names.
  if (!platform::userDatabaseHomeDirectory()) {
    return browser.name + " has no mailbox: the user database names no home directory for this user, and " +
           browser.name + "'s mailbox lies below it (fix the account's home directory)";
  }
  return browser.name + " has no mailbox in this build (no application group and not a Safari development build)";
}

Bridge* writableBridge(const Browser& browser) {
  Bridge* bridge = Bridge::bridge(browser.bundleID);
  if (bridge == nullptr) {
    printError("no bridge for " + browser.name);
    return nullptr;
  }
  if (!bridge->directory()) {
    printError(noMailboxReason(browser));
    return nullptr;
  }
  const std::filesystem::path& mailbox = *bridge->directory();
  if (const auto reason = untrustedMailboxReason(browser, mailbox)) {
    printError(*reason);
    return nullptr;
  }
  // The Safari development mailbox is made by the first write; every other one by registration.
  const auto& development = BrowserExtensionSetup::safariDevelopmentMailbox();
  if (development && mailbox == *development) return bridge;
  std::error_code error;
  const auto status = std::filesystem::status(mailbox, error);
  const std::string named = browser.name + "'s mailbox \"" + mailbox.string() + "\"";
  if (status.type() == std::filesystem::file_type::not_found) {
    // Registration makes it, unless something in the way would make registration fail too.
    if (const auto obstacle = obstacleToCreating(browser, mailbox, browser.name + "'s mailbox")) {
      printError(obstacle->problem + "; " + obstacle->fix);
    } else {
      printError(named + " does not exist; run: ovra-bridge register \"" + browser.name + "\"");
    }
    return nullptr;
  }
  // Anything else the system said is what the user needs: "does not exist" would send them to
  // a registration that fails on the same folder.
  if (error) {
    printError(named + " cannot be reached: " + error.message() + "; see: ovra-bridge doctor \"" + browser.name + "\"");
    return nullptr;
  }
  if (status.type() != std::filesystem::file_type::directory) {
    printError(named + " is not a folder; see: ovra-bridge doctor \"" + browser.name + "\"");
    return nullptr;
  }
  return bridge;
}

std::optional<std::string> untrustedMailboxReason(const Browser& browser, const std::filesystem::path& mailbox) {
  const auto untrusted = BrowserExtensionSetup::untrustedLocation(mailbox);
  if (!untrusted) return std::nullopt;
  return browser.name + "'s mailbox cannot be trusted: " + untrusted->problem + "; " + untrusted->fix;
}

std::filesystem::path stateFile(const Bridge& bridge) {
  return bridge.mailbox() != nullptr ? bridge.mailbox()->stateFile() : std::filesystem::path();
}

std::string describe(const Bridge::WriteFailure& failure) {
  // Only the Safari development mailbox is made by a write; any other file named is written.
  const bool mailbox = failure.file.filename() != Mailbox::stateFileName;
  return std::string(mailbox ? "could not create \"" : "could not write \"") + failure.file.string() +
         "\": " + failure.reason;
}

}  // namespace ovra::tool
