#include "bridge/inventory_row.h"

#include "bridge/json_coding.h"
#include "json/writer.h"

namespace ovra {

void appendInventoryRow(std::string& out, std::string_view bundleID,
                        const BrowserExtensionBridge::InventoryEntry& entry) {
  // Written straight into `out`: a row is made per tab, and a listing of thousands spends more on
  // a text per row than on reading the reports.  The keys need no escapes.
  out += "{\"browser\":";
  json::appendString(out, bundleID);
  out += ",\"id\":";
  json::appendString(out, entry.id);
  out += ",\"profile\":";
  json::appendString(out, entry.profile);
  out += entry.live ? R"(,"state":"live","tab":)" : R"(,"state":"idle","tab":)";
  bridge::appendEncoded(out, entry.tab);
  out += '}';
}

}  // namespace ovra
