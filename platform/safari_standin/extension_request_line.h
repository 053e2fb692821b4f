#pragma once

// The line form of the requests that the stand-in extension main serves, and of its replies.
// One request per line:
//
//   {"items":[ELEMENT, ...]}
//
// ELEMENT is a JSON object for an extension item, optionally with the one key "userInfo"
// whose value is a dictionary in the value notation below; any other JSON value (string,
// number, array, null, true, false) is an input element that is not an extension item.
//
// Value notation: plain JSON stands for itself.  A JSON object with exactly one key beginning
// with "$" stands for a value that JSON cannot spell:
//   {"$uuid":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}   a UUID object
//   {"$date":12.5}                                       a date (seconds since 2001-01-01)
//   {"$data":"AAEC"}                                     raw data (base64)
//   {"$number":"nan"}  ("inf", "-inf")                   a number that is not finite
//   {"$string":"/w=="}                                   a string of these bytes (base64),
//                                                        which need not be valid UTF-8
//   {"$entries":[[KEY,VALUE], ...]}                      a dictionary whose keys are any values
//
// A reply line is the userInfo of the first reply item as compact JSON, or null when it has
// none.  A line that cannot be served is answered {"error":"..."} (see README.md).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/safari_standin/extension_context.h"

namespace ovra::platform {

// The longest request line served, without its line feed.
inline constexpr std::size_t kMaximumRequestLineBytes = 16 * 1024 * 1024;

inline constexpr std::string_view kMalformedRequestReply = R"({"error":"malformed request"})";
inline constexpr std::string_view kOverlongRequestReply = R"({"error":"request line too long"})";
inline constexpr std::string_view kNoReplyItemReply = R"({"error":"no reply item"})";
inline constexpr std::string_view kUnwritableReplyReply = R"({"error":"reply is not JSON"})";

// The context of a request line; empty when the line does not have the form above.
[[nodiscard]] std::optional<ExtensionContext> parseRequestLine(std::string_view line);

// The reply line (without line feed) of a context after its request: the userInfo of the first
// item of its first completion, null without userInfo, kNoReplyItemReply when the request was
// not completed with an item, kUnwritableReplyReply when the userInfo cannot be written.
[[nodiscard]] std::string replyLine(const ExtensionContext& context);

}  // namespace ovra::platform
