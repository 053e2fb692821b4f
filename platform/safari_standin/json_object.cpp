/*
 * Dictionary keeps its entries in insertion order as key/value pairs, and a key may be any Object.
 * Once it reaches kIndexedFrom entries, it builds a hash index from string keys to positions, so
 * string lookups stop scanning. set keeps the index in step; non-string keys are always found by a
 * linear scan. Copying rebuilds the index for the copy, and equality ignores order.
 */
#include "platform/safari_standin/json_object.h"

#include <functional>
#include <unordered_map>

namespace ovra::platform {

// The transparent hash with std::equal_to<> lets positions.find take a string_view without
// building a std::string.
struct Dictionary::StringIndex {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> positions;
};

// Goes through set, so a repeated key keeps its last value and the index appears once the count
// reaches kIndexedFrom.
Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  reserve(entries.size());
  for (const auto& [key, value] : entries) set(key, value);
}

// The index's positions stay right in the copy because entries_ is copied in the same order.
Dictionary::Dictionary(const Dictionary& other)
    : entries_(other.entries_), index_(other.index_ ? std::make_unique<StringIndex>(*other.index_) : nullptr) {}

Dictionary& Dictionary::operator=(const Dictionary& other) {
  // Builds the whole copy before moving it in, so a copy that throws leaves *this as it was.
  if (this != &other) *this = Dictionary(other);
  return *this;
}

Dictionary::Dictionary() = default;
Dictionary::Dictionary(Dictionary&&) noexcept = default;
Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
Dictionary::~Dictionary() = default;

void Dictionary::reserve(std::size_t count) { entries_.reserve(count); }

std::ptrdiff_t Dictionary::indexOfString(std::string_view key) const {
  if (index_) {
    auto found = index_->positions.find(key);
    return found == index_->positions.end() ? -1 : static_cast<std::ptrdiff_t>(found->second);
  }
  // With no index yet, this checks string keys one by one and passes over other keys.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto* text = entries_[i].first.as<std::string>();
    if (text != nullptr && *text == key) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::ptrdiff_t Dictionary::indexOf(const Object& key) const {
  // String keys take the indexed path. Other keys are compared with == one by one, even once an
  // index exists.
  if (const auto* text = key.as<std::string>()) return indexOfString(*text);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first == key) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

const Object* Dictionary::find(std::string_view key) const {
  auto index = indexOfString(key);
  return index < 0 ? nullptr : &entries_[static_cast<std::size_t>(index)].second;
}

const Object* Dictionary::find(const Object& key) const {
  auto index = indexOf(key);
  return index < 0 ? nullptr : &entries_[static_cast<std::size_t>(index)].second;
}

void Dictionary::set(Object key, Object value) {
  // An existing key keeps its position, so the index needs no change.
  if (auto index = indexOf(key); index >= 0) {
    entries_[static_cast<std::size_t>(index)].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  if (index_) {
    if (const auto* text = entries_.back().first.as<std::string>())
      index_->positions.emplace(*text, entries_.size() - 1);
  } else if (entries_.size() == kIndexedFrom) {
    index_ = std::make_unique<StringIndex>();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (const auto* text = entries_[i].first.as<std::string>()) index_->positions.emplace(*text, i);
    }
  }
}

bool operator==(const Dictionary& a, const Dictionary& b) {
  // Keys are unique within each dictionary, so equal sizes plus every key of `a` found in `b` with
  // an equal value means the same entries, whatever their order.
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a.entries_) {
    const Object* other = b.find(key);
    if (other == nullptr || !(*other == value)) return false;
  }
  return true;
}

}  // namespace ovra::platform
