#include <cstdlib>
#include <string>
#include <unordered_map>

#include "bridge/browser_extension_bridge.h"
#include "setup/browser_extension_setup.h"

namespace ovra {
namespace {

using BridgeTable = std::unordered_map<std::string, BrowserExtensionBridge*>;

// One bridge per native-messaging browser, bound to that browser's mailbox under the home
// directory the process has when the table is first used.  Created once and deliberately never
// destroyed: queued writes may still be running on the bridges' threads while the process exits.
const BridgeTable& nativeBridges() {
  static const BridgeTable* const table = [] {
    auto* bridges = new BridgeTable();
    for (const auto& browser : BrowserExtensionSetup::nativeBrowsers()) {
      auto* bridge = new BrowserExtensionBridge(BrowserExtensionSetup::mailboxURL(browser.bundleID));
      // Two rows with one identifier would make one browser's mailbox unreachable.
      if (!bridges->emplace(browser.bundleID, bridge).second) std::abort();
    }
    return bridges;
  }();
  return *table;
}

}  // namespace

BrowserExtensionBridge* BrowserExtensionBridge::bridge(std::string_view identifier) {
  if (identifier == bundleID) return &shared();
  // Looked up only past Safari, so that reaching the Safari bridge never builds the table.
  const auto& bridges = nativeBridges();
  const auto found = bridges.find(std::string(identifier));
  return found == bridges.end() ? nullptr : found->second;
}

void BrowserExtensionBridge::publish(const std::unordered_map<std::string, MixMap>& mixes,
                                     const std::set<std::string, std::less<>>& keepAlive) {
  // A browser without an entry is published an empty map: every call is a complete snapshot.
  const auto share = [&](const std::string& id) {
    const auto found = mixes.find(id);
    return found == mixes.end() ? MixMap() : found->second;
  };
  const std::string safari(bundleID);
  shared().publish(share(safari), keepAlive.contains(safari));
  for (const auto& [id, bridge] : nativeBridges()) bridge->publish(share(id), keepAlive.contains(id));
}

}  // namespace ovra
