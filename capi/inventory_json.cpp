/*
 * Writes the bridge's inventory entries as one compact JSON array through a writer that appends to
 * a single string, one object per entry with its members always in the same order.
 */
#include "capi/internal/inventory_json.h"

#include "bridge/json_coding.h"
#include "json/writer.h"

namespace ovra::capi {

std::string inventoryJson(std::string_view bundleID,
                          const std::vector<BrowserExtensionBridge::InventoryEntry>& entries) {
  std::string out;
  json::JsonWriter writer(out);
  writer.beginArray();
  for (const auto& entry : entries) {
    writer.beginObject();
    writer.plainKey("browser");
    writer.string(bundleID);
    writer.plainKey("id");
    writer.string(entry.id);
    writer.plainKey("profile");
    writer.string(entry.profile);
    writer.plainKey("state");
    writer.string(entry.live ? "live" : "idle");
    writer.plainKey("tab");
    // The tab is already JSON from the bridge's own encoder, so it goes in raw rather than escaped
    // again as a string.
    writer.raw(bridge::encode(entry.tab));
    writer.endObject();
  }
  writer.endArray();
  return out;
}

}  // namespace ovra::capi
