#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "platform/uuid.h"

namespace ovra::host {

// The body of every browser-to-host frame: one profile's tab report and the profile it comes
// from.  Only ever decoded.
struct Request {
  Uuid profile;
  std::int64_t version = 0;
  std::vector<BrowserExtensionBridge::Tab> tabs;
  std::optional<std::vector<std::int64_t>> openTabIDs;
  std::optional<std::vector<std::int64_t>> closedTabIDs;

  // The report handed to the exchange: no date, everything else as received.
  [[nodiscard]] BrowserExtensionBridge::Report report() &&;
};

// A buffer that holds at least this many bytes past a body lets decodeRequest read the body
// where it lies instead of copying it.
inline constexpr std::size_t kRequestPadding = json::kOnePassPadding;

// Decodes a request body.  "profile" (a UUID in either case), "version" and "tabs" are
// required; "openTabIDs" and "closedTabIDs" may be missing or null; other keys are ignored.
// Throws json::DecodingError for anything else.  Every tab and id is checked, but past the
// limits of the exchange (BrowserExtensionBridge::maxReportedTabs tabs,
// BrowserExtensionBridge::maxTabIDList ids) only one more is kept, which the exchange treats as
// it would the whole.  `allocated` is the size of the buffer that `body` begins, when known.
[[nodiscard]] Request decodeRequest(std::string_view body, std::size_t allocated);
// The request that a decoded profile report is.
[[nodiscard]] Request requestFrom(json::ProfileReport decoded);
[[nodiscard]] Request decodeRequest(std::string_view body);

}  // namespace ovra::host
