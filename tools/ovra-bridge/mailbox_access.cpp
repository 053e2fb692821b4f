#include "tools/ovra-bridge/mailbox_access.h"

#include <system_error>

#include "bridge/json_coding.h"
#include "bridge/mailbox_file.h"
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
  return bridge.directory().value_or(std::filesystem::path()) / bridge_internal::kStateFileName;
}

std::optional<Bridge::State> readState(const Bridge& bridge) {
  const auto bytes = bridge_internal::readMailboxFile(stateFile(bridge));
  if (!bytes) return std::nullopt;
  return json::tryDecodeState(*bytes);
}

bool isFreshNow(Bridge::Date date) { return bridge_internal::isFresh(date, platform::now(), Bridge::lifetime); }

}  // namespace ovra::tool
