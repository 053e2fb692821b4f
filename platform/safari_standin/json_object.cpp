#include "platform/safari_standin/json_object.h"

namespace ovra::platform {

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  for (const auto& [key, value] : entries) set(key, value);
}

std::ptrdiff_t Dictionary::indexOf(const Object& key) const {
  if (const auto* text = key.as<std::string>()) {
    auto found = stringKeys_.find(*text);
    return found == stringKeys_.end() ? -1 : static_cast<std::ptrdiff_t>(found->second);
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first == key) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

const Object* Dictionary::find(std::string_view key) const {
  auto found = stringKeys_.find(key);
  return found == stringKeys_.end() ? nullptr : &entries_[found->second].second;
}

const Object* Dictionary::find(const Object& key) const {
  auto index = indexOf(key);
  return index < 0 ? nullptr : &entries_[static_cast<std::size_t>(index)].second;
}

void Dictionary::set(Object key, Object value) {
  if (auto index = indexOf(key); index >= 0) {
    entries_[static_cast<std::size_t>(index)].second = std::move(value);
    return;
  }
  if (const auto* text = key.as<std::string>()) stringKeys_.emplace(*text, entries_.size());
  entries_.emplace_back(std::move(key), std::move(value));
}

bool operator==(const Dictionary& a, const Dictionary& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a.entries_) {
    const Object* other = b.find(key);
    if (other == nullptr || !(*other == value)) return false;
  }
  return true;
}

}  // namespace ovra::platform
