#include "platform/info_dictionary.h"

#include <plist/plist.h>
#include <pthread.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/file_system.h"

namespace ovra::platform {

namespace {

// libplist parses nested arrays and dictionaries by recursion, without a depth limit, so a
// deeply nested file would overflow an ordinary stack.  The parse runs on a thread whose stack
// is large enough for the deepest nesting that kMaxInfoPropertyListBytes can spell (a few bytes
// per level); the stack is only reserved, and pages are touched only as deep as the file goes.
constexpr std::size_t kParserStackBytes = 256 * 1024 * 1024;

struct ParseJob {
  std::string_view bytes;
  plist_t result = nullptr;
};

void* parse(void* argument) {
  auto* job = static_cast<ParseJob*>(argument);
  plist_from_memory(job->bytes.data(), static_cast<std::uint32_t>(job->bytes.size()), &job->result);
  return nullptr;
}

plist_t parseOnLargeStack(std::string_view bytes) {
  ParseJob job{bytes};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return nullptr;
  pthread_t thread{};
  const bool started = pthread_attr_setstacksize(&attributes, kParserStackBytes) == 0 &&
                       pthread_create(&thread, &attributes, parse, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return nullptr;
  pthread_join(thread, nullptr);
  return job.result;
}

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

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
  if (bytes.empty() || bytes.size() > kMaxInfoPropertyListBytes) return std::nullopt;
  std::shared_ptr<void> root(parseOnLargeStack(bytes), PlistDeleter{});
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;

  InfoDictionary dictionary;
  dictionary.propertyList_ = std::move(root);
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

std::optional<InfoDictionary::Value> InfoDictionary::find(std::string_view key) const {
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
