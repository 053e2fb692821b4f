#include "bridge/mailbox_file.h"

#include "platform/file_system.h"

namespace ovra::bridge_internal {

std::optional<std::string> readMailboxFile(const std::filesystem::path& path) {
  auto& fs = platform::fileSystem();
  const auto size = fs.fileSize(path);
  if (!size || *size > kMaxMailboxFileBytes) return std::nullopt;
  // The file may be replaced between the two calls; the read enforces the same bound.
  return fs.readFile(path, kMaxMailboxFileBytes);
}

}  // namespace ovra::bridge_internal
