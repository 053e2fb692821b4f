/*
 * Parses an Info.plist with libplist and answers key lookups from the kept parse tree, converting
 * one node at a time into the Value variant. Values put in with set or erase sit in a separate map
 * that find consults first, so they shadow the parsed ones without changing the tree. Copies of an
 * InfoDictionary share the tree, which is freed with the last of them.
 */
#include "platform/info_dictionary.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/file_system.h"

namespace ovra::platform {

namespace {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};

// Maps strings, Booleans, unsigned integers and reals; every other node type (arrays,
// dictionaries, data, dates) becomes Other, so a lookup can still tell that the key is present.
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
      // An unsigned value past the int64 range, 2^63 say, becomes Other instead of wrapping to a
      // negative number.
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
    default: return InfoDictionary::Other{};
  }
}

}  // namespace

std::optional<InfoDictionary> InfoDictionary::fromPropertyList(std::string_view bytes) {
  // The size bound here also makes the uint32 length passed below exact.
  if (bytes.empty() || bytes.size() > kMaxInfoPropertyListBytes) return std::nullopt;
  plist_t parsed = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
  std::shared_ptr<void> root(parsed, PlistDeleter{});
  // A parse failure leaves parsed null, so the empty root refuses it along with a top level that
  // is not a dictionary.
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;

  InfoDictionary dictionary;
  dictionary.propertyList_ = std::move(root);
  return dictionary;
}

std::optional<InfoDictionary> InfoDictionary::fromFile(const std::filesystem::path& path) {
  // readFile asks the opened file for its size and refuses a larger or irregular one unread: a
  // look at the path first would only add a call to every start of the host.
  const auto bytes = fileSystem().readFile(path, kMaxInfoPropertyListBytes);
  if (!bytes) return std::nullopt;
  return fromPropertyList(*bytes);
}

std::optional<InfoDictionary::Value> InfoDictionary::find(std::string_view key) const {
  // An erased key holds an empty value here, which is returned as missing without consulting the
  // parsed list.
  if (const auto found = overrides_.find(key); found != overrides_.end()) return found->second;
  // libplist takes keys as C strings: a key with a NUL byte cannot be asked for.
  if (!propertyList_ || key.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string name(key);
  plist_t node = plist_dict_get_item(propertyList_.get(), name.c_str());
  if (node == nullptr) return std::nullopt;
  return convert(node);
}

bool InfoDictionary::contains(std::string_view key) const { return find(key).has_value(); }

std::optional<std::string> InfoDictionary::string(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::nullopt;
  if (auto* text = std::get_if<std::string>(&*value)) return std::move(*text);
  return std::nullopt;
}

std::optional<bool> InfoDictionary::boolean(std::string_view key) const {
  const auto value = find(key);
  if (!value) return std::nullopt;
  if (const auto* flag = std::get_if<bool>(&*value)) return *flag;
  return std::nullopt;
}

InfoDictionary& InfoDictionary::set(std::string key, Value value) {
  overrides_.insert_or_assign(std::move(key), std::move(value));
  return *this;
}

InfoDictionary& InfoDictionary::erase(std::string_view key) {
  overrides_.insert_or_assign(std::string(key), std::nullopt);
  return *this;
}

}  // namespace ovra::platform
