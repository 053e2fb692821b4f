#pragma once

// The one JSON form of each record, used on every channel (frames, Safari messages, mailbox
// files).  Decoding validates the whole text (grammar, UTF-8, bounded nesting) and throws
// DecodingError when it does not have the record's form; encoding writes compact JSON and
// throws EncodingError for a float that is NaN or infinite.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/browser_extension_bridge.h"
#include "json/errors.h"

namespace ovra::bridge {

using Bridge = BrowserExtensionBridge;

// A text that does not have the form of the record it is decoded as.
using DecodingError = json::DecodingError;
// A record that has no JSON form (a float that is NaN or infinite).
using EncodingError = json::EncodingError;

[[nodiscard]] Bridge::Tab decodeTab(std::string_view json);
[[nodiscard]] Bridge::Report decodeReport(std::string_view json);
[[nodiscard]] Bridge::Mix decodeMix(std::string_view json);
[[nodiscard]] Bridge::Command decodeCommand(std::string_view json);
[[nodiscard]] Bridge::State decodeState(std::string_view json);
// An object of tab identifiers to mixes, the "mixes" of a State; the first of equal names counts.
[[nodiscard]] Bridge::MixMap decodeMixMap(std::string_view json);

// The body of every browser-to-host frame: a report as the extension sends it and the profile it
// comes from.  "profile" (a UUID in either case), "version" and "tabs" are required;
// "openTabIDs" and "closedTabIDs" may be missing or null; every other key, "date" included (the
// exchange dates what it stores), is ignored.
struct ProfileReport {
  Uuid profile;
  Bridge::Report report;
};
[[nodiscard]] ProfileReport decodeProfileReport(std::string_view json);

// A buffer that holds at least this many bytes past a text lets decodeProfileReportInOnePass read
// the text where it lies instead of copying it.
inline constexpr std::size_t kOnePassPadding = 64;

// As decodeProfileReport, equally strict (grammar, escapes, numbers, the nesting bound, the first
// of duplicate names counts, null counts as a missing optional member), but in one pass over the
// text without building a tree, which takes up to sixteen bytes per value.  Every tab and id is
// checked, but past the limits of the exchange (Bridge::maxReportedTabs tabs, Bridge::maxTabIDList
// ids) only one more is kept, which the exchange treats as it would the whole.  `allocated` is the
// size of the buffer that `json` begins.
[[nodiscard]] ProfileReport decodeProfileReportInOnePass(std::string_view json, std::size_t allocated);

[[nodiscard]] std::string encode(const Bridge::Tab& tab);
[[nodiscard]] std::string encode(const Bridge::Report& report);
[[nodiscard]] std::string encode(const Bridge::Mix& mix);
[[nodiscard]] std::string encode(const Bridge::Command& command);
[[nodiscard]] std::string encode(const Bridge::State& state);
[[nodiscard]] std::string encode(const Bridge::Response& response);

// Empty-on-failure forms for readers that treat an undecodable file as missing.
[[nodiscard]] std::optional<Bridge::Report> tryDecodeReport(std::string_view json) noexcept;
[[nodiscard]] std::optional<Bridge::State> tryDecodeState(std::string_view json) noexcept;

}  // namespace ovra::bridge
