#include "bridge/mailbox_file.h"

#include "platform/file_system.h"

namespace ovra::bridge_internal {
namespace {

constexpr std::string_view kProfileFilePrefix = "profile-";
// Without the dot: profileOfFileName compares what follows the last one.
constexpr std::string_view kProfileFileExtension = "json";

}  // namespace

std::string profileFileName(std::string_view profile) {
  std::string name;
  name.reserve(kProfileFilePrefix.size() + profile.size() + 1 + kProfileFileExtension.size());
  name.append(kProfileFilePrefix).append(profile).append(".").append(kProfileFileExtension);
  return name;
}

std::optional<std::string_view> profileOfFileName(std::string_view entry) {
  if (!entry.starts_with(kProfileFilePrefix)) return std::nullopt;
  const auto dot = entry.rfind('.');
  // The prefix holds no dot, so a dot found lies after it.
  if (dot == std::string_view::npos || entry.substr(dot + 1) != kProfileFileExtension) return std::nullopt;
  return entry.substr(kProfileFilePrefix.size(), dot - kProfileFilePrefix.size());
}

std::optional<std::string> readMailboxFile(const std::filesystem::path& path) {
  auto& fs = platform::fileSystem();
  const auto size = fs.fileSize(path);
  if (!size || *size > kMaxMailboxFileBytes) return std::nullopt;
  // The file may be replaced between the two calls; the read enforces the same bound.
  return fs.readFile(path, kMaxMailboxFileBytes);
}

}  // namespace ovra::bridge_internal
