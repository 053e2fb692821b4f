#include "tools/ovra-bridge/mailbox_access.h"

#include <system_error>

#include "bridge/mailbox_file.h"
#include "bridge/json_coding.h"
#include "tools/ovra-bridge/output.h"

namespace ovra::tool {

Bridge* writableBridge(const Browser& browser) {
  Bridge* bridge = Bridge::bridge(browser.bundleID);
  if (bridge == nullptr) {
    printError("no bridge for " + browser.name);
    return nullptr;
  }
  if (!bridge->directory()) {
    printError(browser.name +
               " has no mailbox in this build (no application group and not a Safari development build)");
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
