#pragma once

// The one JSON form of each record, used on every channel (frames, Safari messages, mailbox
// files).  Decoding validates the whole text (grammar, UTF-8, bounded nesting) and throws
// DecodingError when it does not have the record's form; encoding writes compact JSON and
// throws EncodingError for a float that is NaN or infinite.

#include <stdexcept>
#include <string>
#include <string_view>

#include "bridge/browser_extension_bridge.h"

namespace ovra::json {

class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Bridge = BrowserExtensionBridge;

[[nodiscard]] Bridge::Tab decodeTab(std::string_view json);
[[nodiscard]] Bridge::Report decodeReport(std::string_view json);
[[nodiscard]] Bridge::Mix decodeMix(std::string_view json);
[[nodiscard]] Bridge::Command decodeCommand(std::string_view json);
[[nodiscard]] Bridge::State decodeState(std::string_view json);

[[nodiscard]] std::string encode(const Bridge::Tab& tab);
[[nodiscard]] std::string encode(const Bridge::Report& report);
[[nodiscard]] std::string encode(const Bridge::Mix& mix);
[[nodiscard]] std::string encode(const Bridge::Command& command);
[[nodiscard]] std::string encode(const Bridge::State& state);
[[nodiscard]] std::string encode(const Bridge::Response& response);

// Empty-on-failure forms for readers that treat an undecodable file as missing.
[[nodiscard]] std::optional<Bridge::Report> tryDecodeReport(std::string_view json) noexcept;
[[nodiscard]] std::optional<Bridge::State> tryDecodeState(std::string_view json) noexcept;

}  // namespace ovra::json
