#pragma once

// The records read from elements of a parsed document (json/reader.h), for every decoder of
// the bridge.  Each throws ovra::json::DecodingError when the element does not have the
// record's form.

#include <simdjson.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/browser_extension_bridge.h"

namespace ovra::bridge::internal {

// A record from its object form, member by member as its table lists them (record_fields.h):
// Tab, Report, Mix, Command and State.
template <typename Record>
[[nodiscard]] Record readRecord(simdjson::dom::element element);

// The record less its member keyed `left`, which is not read at all (a report as an extension
// sends it has no "date"; the inventory takes a stored report's "tabs" one by one).  Report only.
template <typename Record>
[[nodiscard]] Record readRecordExcept(simdjson::dom::element element, std::string_view left);

// The key under which to keep an entry of a State's maps, given its tab identifier; nothing to
// leave the entry out.
using KeySelection = std::function<std::optional<std::string>(std::string_view tabID)>;
// A State whose maps hold only the entries `select` keeps, under the keys it gives; every entry
// must still have its form, and of entries given one key the first counts.
[[nodiscard]] BrowserExtensionBridge::State readStateSelecting(simdjson::dom::element element,
                                                               const KeySelection& select);

[[nodiscard]] std::vector<BrowserExtensionBridge::Tab> readTabList(simdjson::dom::element element);

}  // namespace ovra::bridge::internal
