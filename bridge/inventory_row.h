#pragma once

// The JSON form of one tab of an inventory, the one row that every listing of tabs prints: the
// C interface's ovra_bridge_inventory_json holds an array of them, and so does the output of
// `ovra-bridge tabs --json`, so that a script and an application read one form.

#include <string>
#include <string_view>

#include "bridge/browser_extension_bridge.h"
#include "platform/export.h"

namespace ovra {

// Appends to `out` one compact JSON object: "browser" (`bundleID`, the browser the entry comes
// from), "id", "profile", "state" ("live" or "idle") and "tab" in its record form.  It appends,
// so that a listing of tens of thousands of tabs writes them all into one buffer, row by row.
OVRA_EXPORT void appendInventoryRow(std::string& out, std::string_view bundleID,
                                    const BrowserExtensionBridge::InventoryEntry& entry);

}  // namespace ovra
