/*
 * Turns one request line into an ExtensionContext, and a completed context back into a reply line.
 * parseRequestLine parses with this thread's bounded parser and requires a lone "items" array. It
 * maps each element through inputItem, which reads values with objectFromJSON and `tagged` as its
 * object reader. Through that reader, one-key "$" objects become UUIDs, dates, data, non-finite
 * numbers, byte strings or dictionaries with keys of any kind. Any unreadable part refuses the
 * whole line. replyLine looks only at the first item of the first completion.
 */
#include "platform/safari_standin/extension_request_line.h"

#include <nettle/base64.h>
#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/safari_standin/json_element.h"
#include "platform/safari_standin/json_serialization.h"

namespace ovra::platform {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Decodes base64 with nettle. Both the update and the final step must report success, so malformed
// or truncated text gives empty.
std::optional<std::string> base64Decode(std::string_view text) {
  base64_decode_ctx context;
  base64_decode_init(&context);
  // An upper bound on the decoded size; four characters give at most three bytes.
  std::string bytes(BASE64_DECODE_LENGTH(text.size()), '\0');
  std::size_t length = bytes.size();
  if (base64_decode_update(&context, &length, reinterpret_cast<std::uint8_t*>(bytes.data()), text.size(),
                           text.data()) != 1 ||
      base64_decode_final(&context) != 1) {
    return std::nullopt;
  }
  // Trims to the count that was actually decoded.
  bytes.resize(length);
  return bytes;
}

// Declared ahead because taggedValue and value call each other through "$entries".
std::optional<Object> value(element json);

// The value of a one-key "$" object; empty for an unknown tag or an ill-formed argument.
std::optional<Object> taggedValue(std::string_view tag, element argument) {
  // These four tags all take a string argument, so they share the string check.
  if (tag == "$uuid" || tag == "$data" || tag == "$string" || tag == "$number") {
    std::string_view text;
    if (argument.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
    if (tag == "$uuid") {
      auto uuid = Uuid::parse(text);
      if (!uuid) return std::nullopt;
      return Object(*uuid);
    }
    if (tag == "$number") {
      // Only these three spellings are accepted; text such as "1.5" is refused, so finite numbers
      // must be written as plain JSON.
      if (text == "nan") return Object(std::numeric_limits<double>::quiet_NaN());
      if (text == "inf") return Object(std::numeric_limits<double>::infinity());
      if (text == "-inf") return Object(-std::numeric_limits<double>::infinity());
      return std::nullopt;
    }
    auto bytes = base64Decode(text);
    if (!bytes) return std::nullopt;
    if (tag == "$data") return Object(DataObject{std::move(*bytes)});
    // A "$string" keeps the decoded bytes as they are, without a UTF-8 check.
    return Object(std::move(*bytes));
  }
  if (tag == "$date") {
    double seconds = 0;
    if (argument.get_double().get(seconds) != simdjson::SUCCESS) return std::nullopt;
    return Object(DateObject{seconds});
  }
  if (tag == "$entries") {
    simdjson::dom::array entries;
    if (argument.get_array().get(entries) != simdjson::SUCCESS) return std::nullopt;
    Dictionary dictionary;
    for (element entry : entries) {
      simdjson::dom::array pair;
      // Each entry must be a two-element array. After this size check, value_unsafe on indices 0
      // and 1 is in range.
      if (entry.get_array().get(pair) != simdjson::SUCCESS || pair.size() != 2) return std::nullopt;
      auto key = value(pair.at(0).value_unsafe());
      auto item = value(pair.at(1).value_unsafe());
      if (!key || !item) return std::nullopt;
      // Keys may be any value. A repeated key replaces the earlier value through Dictionary::set.
      dictionary.set(std::move(*key), std::move(*item));
    }
    return Object(std::move(dictionary));
  }
  // An unknown "$" tag refuses the text rather than being read as an ordinary dictionary, because
  // `tagged` marks it taken.
  return std::nullopt;
}

// A one-key object whose key starts with "$" spells a value that JSON cannot.
SpecialObject tagged(simdjson::dom::object object) {
  // Objects with zero or several keys stay ordinary dictionaries; for example, {"$a":1,"b":2}
  // keeps the key "$a".
  if (object.size() != 1) return {};
  const auto field = *object.begin();
  if (!field.key.starts_with('$')) return {};
  // Taken with an empty value refuses the whole text.
  return {true, taggedValue(field.key, field.value)};
}

std::optional<Object> value(element json) { return objectFromJSON(json, tagged); }

std::optional<ExtensionContext::InputItem> inputItem(element json) {
  simdjson::dom::object object;
  // Every JSON object takes the item path, including a tagged one such as {"$uuid":...}. That one
  // is then refused, because its key is not "userInfo".
  if (json.get_object().get(object) != simdjson::SUCCESS) {
    auto other = value(json);
    if (!other) return std::nullopt;
    return ExtensionContext::InputItem(std::move(*other));
  }
  ExtensionItem item;
  for (auto field : object) {
    // Any other key refuses the line; {} gives an item without userInfo.
    if (field.key != "userInfo") return std::nullopt;
    auto userInfo = value(field.value);
    // "$entries" also yields a Dictionary, so userInfo may have keys of any kind.
    if (!userInfo || !userInfo->is<Dictionary>()) return std::nullopt;
    item.userInfo = *userInfo->as<Dictionary>();
  }
  return ExtensionContext::InputItem(std::move(item));
}

}  // namespace

std::optional<ExtensionContext> parseRequestLine(std::string_view line) {
  // Sized to this line and limited to the serialiser's depth. The parsed elements stay valid only
  // until the next bounded parse on this thread.
  auto parser = boundedParser(line.size(), JSONSerialization::maximumDepth);
  if (!parser) return std::nullopt;
  simdjson::dom::object envelope;
  // The `true` lets simdjson copy the line into padded memory, since a string_view carries no
  // padding.
  if (parser->parse(line.data(), line.size(), true).get(envelope) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::array items;
  // Extra keys beside "items", or an "items" that is not an array, refuse the line.
  if (envelope.size() != 1 || envelope["items"].get(items) != simdjson::SUCCESS) return std::nullopt;
  std::vector<ExtensionContext::InputItem> inputItems;
  for (element json : items) {
    auto item = inputItem(json);
    if (!item) return std::nullopt;
    inputItems.push_back(std::move(*item));
  }
  return ExtensionContext(std::move(inputItems));
}

std::string replyLine(const ExtensionContext& context) {
  const auto& completions = context.completions();
  // Covers a request never completed and a first completion with no items. Any later completions
  // are ignored.
  if (completions.empty() || completions.front().empty()) return std::string(kNoReplyItemReply);
  const auto& userInfo = completions.front().front().userInfo;
  // The JSON literal null.
  if (!userInfo) return "null";
  auto bytes = JSONSerialization::dataWithJSONObject(*userInfo);
  if (!bytes) return std::string(kUnwritableReplyReply);
  return std::move(*bytes);
}

}  // namespace ovra::platform
