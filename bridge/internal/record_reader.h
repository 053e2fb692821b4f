#pragma once

// The records read from elements of a parsed document (json/reader.h), for every decoder of
// the bridge.  Each throws ovra::json::DecodingError when the element does not have the
// record's form.

#include <simdjson.h>

#include <vector>

#include "bridge/browser_extension_bridge.h"
#include "json/reader.h"

namespace ovra::bridge_internal {

// The records, each from its object form.
[[nodiscard]] BrowserExtensionBridge::Tab readTab(simdjson::dom::element element);
// The same into `tab`, whose strings keep their buffers: for readers that take thousands of tabs
// one after another.
void readTab(simdjson::dom::element element, BrowserExtensionBridge::Tab& tab);
[[nodiscard]] std::vector<BrowserExtensionBridge::Tab> readTabList(simdjson::dom::element element);
[[nodiscard]] BrowserExtensionBridge::Report readReport(simdjson::dom::element element);
[[nodiscard]] BrowserExtensionBridge::Mix readMix(simdjson::dom::element element);
[[nodiscard]] BrowserExtensionBridge::Command readCommand(simdjson::dom::element element);
[[nodiscard]] BrowserExtensionBridge::State readState(simdjson::dom::element element);

}  // namespace ovra::bridge_internal
