#include "bridge/internal/record_reader.h"

#include <string>
#include <type_traits>

#include "bridge/internal/record_fields.h"
#include "json/reader.h"

namespace ovra::bridge::internal {
namespace {

using simdjson::dom::element;

template <typename T>
void readValue(element element, T& target, const KeySelection* select = nullptr);

// An object of tab identifiers to records; try_emplace keeps the first of duplicate keys, as
// member lookup does.  Every value must have its form, also where `select` leaves its entry out.
template <typename Map>
void readMap(element element, Map& target, const KeySelection* select) {
  const auto object = json::readObject(element);
  if (select == nullptr) target.reserve(object.size());
  for (const auto member : object) {
    typename Map::mapped_type value;
    readValue(member.value, value);
    if (select == nullptr) {
      target.try_emplace(std::string(member.key), std::move(value));
    } else if (auto key = (*select)(member.key)) {
      target.try_emplace(std::move(*key), std::move(value));
    }
  }
}

template <typename T>
void readValue(element element, T& target, const KeySelection* select) {
  if constexpr (std::is_same_v<T, bool>) {
    target = json::readBool(element);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    target = json::readInt64(element);
  } else if constexpr (std::is_same_v<T, float>) {
    target = json::readFloat(element);
  } else if constexpr (std::is_same_v<T, double>) {  // every double of the records is a date
    target = json::readDate(element);
  } else if constexpr (std::is_same_v<T, std::string>) {
    target = json::readString(element);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    target = json::readUuid(element);
  } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
    target = json::readInt64List(element);
  } else if constexpr (std::is_same_v<T, std::vector<Bridge::Tab>>) {
    target = readTabList(element);
  } else if constexpr (std::is_same_v<T, Bridge::MixMap> || std::is_same_v<T, Bridge::CommandMap>) {
    readMap(element, target, select);
  } else {
    target = readRecord<T>(element);
  }
}

// The members of the record's table except the one keyed `left` (none when empty), keeping of
// its maps what `select` selects (everything when null).
template <typename Record>
Record readFields(element element, std::string_view left, const KeySelection* select = nullptr) {
  static constexpr auto keys = fieldKeys<Record>();
  const json::Members members(json::readObject(element), keys);
  Record record;
  std::size_t index = 0;
  forEachField<Record>([&](const auto& field) {
    using Member = typename std::remove_cvref_t<decltype(field)>::Type;
    auto& target = record.*field.member;
    if (field.key == left) {
      // Not read at all: whatever the text holds there is ignored.
    } else if constexpr (IsOptional<Member>::value) {
      // Missing and null are both absent.
      if (const auto value = members.optional(index)) readValue(*value, target.emplace(), select);
    } else {
      readValue(members.required(index), target, select);
    }
    ++index;
  });
  return record;
}

}  // namespace

template <typename Record>
Record readRecord(element element) {
  return readFields<Record>(element, {});
}

template <typename Record>
Record readRecordExcept(element element, std::string_view left) {
  return readFields<Record>(element, left);
}

template Bridge::Report readRecordExcept<Bridge::Report>(element, std::string_view);

Bridge::State readStateSelecting(element element, const KeySelection& select) {
  return readFields<Bridge::State>(element, {}, &select);
}

template Bridge::Tab readRecord<Bridge::Tab>(element);
template Bridge::Report readRecord<Bridge::Report>(element);
template Bridge::Mix readRecord<Bridge::Mix>(element);
template Bridge::Command readRecord<Bridge::Command>(element);
template Bridge::State readRecord<Bridge::State>(element);

std::vector<Bridge::Tab> readTabList(element element) {
  const auto array = json::readArray(element);
  std::vector<Bridge::Tab> tabs;
  tabs.reserve(array.size());
  for (const auto item : array) tabs.push_back(readRecord<Bridge::Tab>(item));
  return tabs;
}

}  // namespace ovra::bridge::internal
