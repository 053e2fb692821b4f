#include "bridge/internal/record_reader.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "bridge/internal/record_fields.h"
#include "json/reader.h"

namespace ovra::bridge::internal {
namespace {

using simdjson::dom::element;

// What a State's maps keep: everything, or what `select` gives a key, of which there are at most
// `keptAtMost`.
struct Selection {
  const KeySelection* select = nullptr;
  std::size_t keptAtMost = 0;
};

template <typename T>
void readValue(element element, T& target, const Selection& selection = {});

// An object of tab identifiers to records; try_emplace keeps the first of duplicate keys, as
// member lookup does.  Every value must have its form, also where `select` leaves its entry out.
template <typename Map>
void readMap(element element, Map& target, const Selection& selection) {
  const KeySelection* select = selection.select;
  const auto object = json::readObject(element);
  target.reserve(select == nullptr ? object.size() : std::min(object.size(), selection.keptAtMost));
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
void readValue(element element, T& target, const Selection& selection) {
  if constexpr (std::is_same_v<T, bool>) {
    target = json::readBool(element);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    target = json::readInt64(element);
  } else if constexpr (std::is_same_v<T, float>) {
    target = json::readFloat(element);
  } else if constexpr (std::is_same_v<T, double>) {  // every double of the records is a date
    target = json::readDate(element);
  } else if constexpr (std::is_same_v<T, std::string>) {
    target.assign(json::readString(element));
  } else if constexpr (std::is_same_v<T, Uuid>) {
    target = json::readUuid(element);
  } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
    target = json::readInt64List(element);
  } else if constexpr (std::is_same_v<T, std::vector<Bridge::Tab>>) {
    target = readTabList(element);
  } else if constexpr (std::is_same_v<T, Bridge::MixMap> || std::is_same_v<T, Bridge::CommandMap>) {
    readMap(element, target, selection);
  } else {
    target = readRecord<T>(element);
  }
}

// The members of the record's table except the one keyed `left` (none when empty) into `record`,
// keeping of its maps what `selection` selects.  A string member assigned keeps its buffer.
template <typename Record>
void readFieldsInto(element element, Record& record, std::string_view left, const Selection& selection = {}) {
  static constexpr auto keys = fieldKeys<Record>();
  const json::Members members(json::readObject(element), keys);
  std::size_t index = 0;
  forEachField<Record>([&](const auto& field) {
    using Member = typename std::remove_cvref_t<decltype(field)>::Type;
    auto& target = record.*field.member;
    if (field.key == left) {
      // Not read at all: whatever the text holds there is ignored.
    } else if constexpr (IsOptional<Member>::value) {
      // Missing and null are both absent.
      if (const auto value = members.optional(index)) {
        readValue(*value, target ? *target : target.emplace(), selection);
      } else {
        target.reset();
      }
    } else {
      readValue(members.required(index), target, selection);
    }
    ++index;
  });
}

template <typename Record>
Record readFields(element element, std::string_view left, const Selection& selection = {}) {
  Record record;
  readFieldsInto(element, record, left, selection);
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

Bridge::State readStateSelecting(element element, const KeySelection& select, std::size_t keptAtMost) {
  return readFields<Bridge::State>(element, {}, Selection{&select, keptAtMost});
}

template <typename Record>
void readRecordInto(element element, Record& record) {
  readFieldsInto(element, record, {});
}

template void readRecordInto<Bridge::Tab>(element, Bridge::Tab&);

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
