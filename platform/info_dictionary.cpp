#include "platform/info_dictionary.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/file_system.h"

namespace ovra::platform {

namespace {

// An Info.plist is a few kilobytes; anything this large is not one.
constexpr std::uint64_t kMaxInfoPropertyListBytes = 4 * 1024 * 1024;

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

InfoDictionary::Value convert(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      if (text == nullptr) return InfoDictionary::Other{};
      return std::string(text, static_cast<std::size_t>(length));
    }
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    case PLIST_UINT: {
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return InfoDictionary::Other{};
      }
      return static_cast<std::int64_t>(value);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return value;
    }
    default:
      return InfoDictionary::Other{};
  }
}

}  // namespace

std::optional<InfoDictionary> InfoDictionary::fromPropertyList(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  plist_t parsed = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
  const PlistPtr root(parsed);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;

  InfoDictionary dictionary;
  plist_dict_iter rawIterator = nullptr;
  plist_dict_new_iter(root.get(), &rawIterator);
  if (rawIterator == nullptr) return std::nullopt;
  const std::unique_ptr<void, FreeDeleter> iterator(rawIterator);
  while (true) {
    char* rawKey = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), rawIterator, &rawKey, &value);
    const std::unique_ptr<char, FreeDeleter> key(rawKey);
    if (value == nullptr) break;
    if (!key) continue;
    dictionary.values_.insert_or_assign(std::string(key.get()), convert(value));
  }
  return dictionary;
}

std::optional<InfoDictionary> InfoDictionary::fromFile(const std::filesystem::path& path) {
  FileSystem& files = fileSystem();
  const auto size = files.fileSize(path);
  if (!size || *size > kMaxInfoPropertyListBytes) return std::nullopt;
  const auto bytes = files.readFile(path, kMaxInfoPropertyListBytes);
  if (!bytes) return std::nullopt;
  return fromPropertyList(*bytes);
}

bool InfoDictionary::contains(std::string_view key) const { return values_.find(key) != values_.end(); }

std::optional<std::string> InfoDictionary::string(std::string_view key) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
  return std::nullopt;
}

std::optional<bool> InfoDictionary::boolean(std::string_view key) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  if (const auto* flag = std::get_if<bool>(&found->second)) return *flag;
  return std::nullopt;
}

InfoDictionary& InfoDictionary::set(std::string key, Value value) {
  values_.insert_or_assign(std::move(key), std::move(value));
  return *this;
}

InfoDictionary& InfoDictionary::erase(std::string_view key) {
  const auto found = values_.find(key);
  if (found != values_.end()) values_.erase(found);
  return *this;
}

}  // namespace ovra::platform
