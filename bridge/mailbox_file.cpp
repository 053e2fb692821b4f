#include "bridge/internal/mailbox_file.h"

#include "platform/file_system.h"

namespace ovra::bridge_internal {

std::optional<std::string_view> profileNameOfFile(std::string_view entry) {
  constexpr std::string_view prefix = kProfileFilePrefix;
  constexpr std::string_view extension = "json";
  if (!entry.starts_with(prefix)) return std::nullopt;
  const auto dot = entry.rfind('.');
  // The prefix holds no dot, so a dot found lies after it.
  if (dot == std::string_view::npos || entry.substr(dot + 1) != extension) return std::nullopt;
  return entry.substr(prefix.size(), dot - prefix.size());
}

std::optional<std::string> readMailboxFile(const std::filesystem::path& path) {
  auto& fs = platform::fileSystem();
  const auto size = fs.fileSize(path);
  if (!size || *size > kMaxMailboxFileBytes) return std::nullopt;
  // The file may be replaced between the two calls; the read enforces the same bound.
  return fs.readFile(path, kMaxMailboxFileBytes);
}

}  // namespace ovra::bridge_internal
