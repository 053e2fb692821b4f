#include "tools/ovra-bridge/mailbox_access.h"

#include <system_error>

#include "bridge/mailbox.h"
#include "platform/home.h"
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
  // The Safari development mailbox is made by the first write; every other one by registration.
  const auto& development = BrowserExtensionSetup::safariDevelopmentMailbox();
  std::error_code ignored;
  if (!(development && *bridge->directory() == *development) &&
      !std::filesystem::is_directory(*bridge->directory(), ignored)) {
    printError(browser.name + "'s mailbox \"" + bridge->directory()->string() +
               "\" does not exist; run: ovra-bridge register \"" + browser.name + "\"");
    return nullptr;
  }
  return bridge;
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
