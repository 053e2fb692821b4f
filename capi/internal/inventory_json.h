#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bridge/browser_extension_bridge.h"

namespace ovra::capi {

// The inventory of the browser `bundleID` as one compact JSON array with a member object per
// tab: "browser", "id", "profile", "state" ("live" or "idle") and "tab" in its record form.
// The same rows, member for member, as the command-line tool's `tabs --json`, so that a script
// and an application read one form.
[[nodiscard]] std::string inventoryJson(std::string_view bundleID,
                                        const std::vector<BrowserExtensionBridge::InventoryEntry>& entries);

}  // namespace ovra::capi
