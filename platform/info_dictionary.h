#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ovra::platform {

// The top-level entries of a bundle's Info.plist that the system reads.  Values that are not
// strings, Booleans or integers are kept as "other" so that a lookup can tell "missing" from
// "present but of another type".
// A real Info.plist is a few kilobytes; anything larger than this is refused unread.  The bound
// also bounds libplist, which reads nested binary containers by recursion (about 100 bytes of
// stack a level, a few bytes of file each: a quarter of a megabyte cannot nest deeper than a
// few megabytes of stack) and in time that grows with the square of the depth.
inline constexpr std::uint64_t kMaxInfoPropertyListBytes = 256 * 1024;

class InfoDictionary {
 public:
  struct Other {
    friend bool operator==(const Other&, const Other&) = default;
  };
  using Value = std::variant<std::string, bool, std::int64_t, double, Other>;

  InfoDictionary() = default;

  // Parses an Info.plist in XML or binary form; empty when it is larger than
  // kMaxInfoPropertyListBytes or not a property list whose top level is a dictionary.
  [[nodiscard]] static std::optional<InfoDictionary> fromPropertyList(std::string_view bytes);

  // Reads `path` (size-checked) and parses it; empty on any failure.
  [[nodiscard]] static std::optional<InfoDictionary> fromFile(const std::filesystem::path& path);

  [[nodiscard]] bool contains(std::string_view key) const;
  // The value when it is present and a string.
  [[nodiscard]] std::optional<std::string> string(std::string_view key) const;
  // The value when it is present and a Boolean.
  [[nodiscard]] std::optional<bool> boolean(std::string_view key) const;

  InfoDictionary& set(std::string key, Value value);
  InfoDictionary& erase(std::string_view key);

 private:
  [[nodiscard]] std::optional<Value> find(std::string_view key) const;

  // The parsed property list, looked up key by key on demand: libplist asserts (and so aborts
  // the process) when asked to hand out a key that holds a NUL byte, which a damaged or
  // hostile file can contain, whereas a lookup by a given key never reads the stored keys out.
  std::shared_ptr<void> propertyList_;
  // Entries set or erased (absent value) after parsing; they take precedence.
  std::map<std::string, std::optional<Value>, std::less<>> overrides_;
};

}  // namespace ovra::platform
