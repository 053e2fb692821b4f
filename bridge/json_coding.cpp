/*
 * Converts each bridge record to compact JSON and back. Encoding walks a record's field table with
 * forEachField and writes each member according to its type through writeValue, which calls back
 * into writeRecord for nested records. Each encode first reserves a size estimated from the
 * record's list lengths. Decoding parses the whole text into a tree and reads the record from it,
 * throwing on any mismatch; the try forms turn every failure into an empty result.
 */
#include "bridge/json_coding.h"

#include <type_traits>

#include "bridge/internal/record_fields.h"
#include "bridge/internal/record_reader.h"
#include "json/reader.h"
#include "json/writer.h"

namespace ovra::bridge {
namespace {

using internal::forEachField;
using internal::readRecord;
using json::JsonWriter;

// Declared ahead because writeRecord and writeValue call each other for nested records.
template <typename T>
void writeValue(JsonWriter& writer, const T& value);

template <typename Record>
void writeRecord(JsonWriter& writer, const Record& record) {
  writer.beginObject();
  // The version is a static of Response, not a member in its field table, so it is written first,
  // outside the loop over fields.
  if constexpr (std::is_same_v<Record, Bridge::Response>) {
    writer.plainKey("version");
    writer.int64(Bridge::Response::version());
  }
  forEachField<Record>([&](const auto& field) {
    const auto& value = record.*field.member;
    // Any member type with has_value() is treated as optional and unwrapped, so its inner type is
    // what writeValue dispatches on.
    if constexpr (requires { value.has_value(); }) {
      // An absent optional member is left out, never written as null.
      if (!value) return;
      writer.plainKey(field.key);
      writeValue(writer, *value);
    } else {
      writer.plainKey(field.key);
      writeValue(writer, value);
    }
  });
  writer.endObject();
}

template <typename T>
void writeValue(JsonWriter& writer, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    writer.boolean(value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    writer.int64(value);
  } else if constexpr (std::is_same_v<T, float>) {
    writer.float32(value);
  } else if constexpr (std::is_same_v<T, double>) {  // every double of the records is a date
    writer.float64(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    writer.string(value);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    writer.string(value.string());
  } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>> || std::is_same_v<T, std::vector<Bridge::Tab>>) {
    writer.beginArray();
    for (const auto& item : value) writeValue(writer, item);
    writer.endArray();
  } else if constexpr (std::is_same_v<T, Bridge::MixMap> || std::is_same_v<T, Bridge::CommandMap>) {
    writer.beginObject();
    for (const auto& [key, item] : value) {
      writer.key(key);
      writeValue(writer, item);
    }
    writer.endObject();
  } else {
    // Every type not matched above is taken to be a record with a field table; a type without one
    // fails to compile.
    writeRecord(writer, value);
  }
}

// Builds the whole text before handing it out, so that a failure midway produces nothing.
template <typename Record>
std::string write(const Record& record, std::size_t sizeHint) {
  std::string out;
  out.reserve(sizeHint);
  JsonWriter writer(out);
  writeRecord(writer, record);
  return out;
}

// Rough sizes of the compact forms, to spare the string most of its regrowth.
constexpr std::size_t kTabSize = 160;
constexpr std::size_t kMixSize = 120;
constexpr std::size_t kCommandSize = 140;

// A text that is not JSON at all, the commonest damage, is refused without an exception.
template <typename Record>
std::optional<Record> tryDecode(std::string_view text) noexcept {
  // tryParseDocument signals bad text by an empty result rather than an exception; readRecord's
  // errors on a wrongly shaped document are caught below.
  const auto root = json::tryParseDocument(text);
  if (!root) return std::nullopt;
  try {
    return readRecord<Record>(*root);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

Bridge::Tab decodeTab(std::string_view json) { return readRecord<Bridge::Tab>(json::parseDocument(json)); }

Bridge::Report decodeReport(std::string_view json) { return readRecord<Bridge::Report>(json::parseDocument(json)); }

Bridge::Mix decodeMix(std::string_view json) { return readRecord<Bridge::Mix>(json::parseDocument(json)); }

Bridge::Command decodeCommand(std::string_view json) { return readRecord<Bridge::Command>(json::parseDocument(json)); }

Bridge::State decodeState(std::string_view json) { return readRecord<Bridge::State>(json::parseDocument(json)); }

Bridge::MixMap decodeMixMap(std::string_view json) {
  Bridge::MixMap mixes;
  for (const auto member : json::readObject(json::parseDocument(json))) {
    // Read before the lookup, so that a malformed duplicate is refused like any other member.
    auto mix = readRecord<Bridge::Mix>(member.value);
    // try_emplace leaves an existing key untouched, which is how the first of equal names wins.
    mixes.try_emplace(std::string(member.key), mix);
  }
  return mixes;
}

ProfileReport decodeProfileReport(std::string_view json) {
  const auto root = json::parseDocument(json);
  ProfileReport request;
  // The profile comes from the same root object as the report and is required; a missing member or
  // malformed UUID throws.
  request.profile = json::readUuid(json::requiredMember(json::readObject(root), "profile"));
  // The report's fields are read with "date" excluded, so a date in the body is neither required
  // nor kept.
  request.report = internal::readRecordExcept<Bridge::Report>(root, "date");
  return request;
}

std::string encode(const Bridge::Tab& tab) { return write(tab, kTabSize); }

// For example, a report of 10 tabs reserves 64 + 160 × 10 = 1664 bytes.
std::string encode(const Bridge::Report& report) { return write(report, 64 + kTabSize * report.tabs.size()); }

std::string encode(const Bridge::Mix& mix) { return write(mix, kMixSize); }

std::string encode(const Bridge::Command& command) { return write(command, kCommandSize); }

std::string encode(const Bridge::State& state) {
  // Each map entry adds 48 bytes beyond the record's own estimate; for 2 mixes and 1 command that
  // gives 64 + 336 + 188 = 588 bytes.
  return write(state, 64 + (kMixSize + 48) * state.mixes.size() + (kCommandSize + 48) * state.commands.size());
}

std::string encode(const Bridge::Response& response) {
  // Same estimate as for a State, but with 24 bytes per entry instead of 48.
  return write(response, 64 + (kMixSize + 24) * response.mixes.size() + (kCommandSize + 24) * response.commands.size());
}

std::optional<Bridge::Report> tryDecodeReport(std::string_view json) noexcept {
  return tryDecode<Bridge::Report>(json);
}

std::optional<Bridge::State> tryDecodeState(std::string_view json) noexcept { return tryDecode<Bridge::State>(json); }

}  // namespace ovra::bridge
