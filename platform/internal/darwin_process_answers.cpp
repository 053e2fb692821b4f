#include "platform/internal/darwin_process_answers.h"

#include <limits>
#include <vector>

namespace ovra::platform::internal {

std::optional<pid_t> parentFromBsdInfo(int returned, std::uint32_t recordParent) {
  if (returned != kBsdInfoRecordBytes) return std::nullopt;
  if (recordParent > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  return static_cast<pid_t>(recordParent);
}

std::optional<std::string> pathFromPidPath(int count, std::string_view buffer) {
  if (count < 1) return std::nullopt;
  const std::string_view path = buffer.substr(0, buffer.find('\0'));
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

std::optional<std::string> executablePathFromQuery(const ExecutablePathQuery& query) {
  // Most paths fit the first try; dyld says how much it needs when one does not.
  constexpr std::uint32_t kFirstTryBytes = 1024;
  std::uint32_t size = kFirstTryBytes;
  std::vector<char> buffer;
  // Once to learn the size, once more with it; a third answer would mean the path changed
  // under us, which it cannot.
  for (int attempt = 0; attempt < 2; ++attempt) {
    buffer.assign(size, '\0');
    std::uint32_t asked = size;
    if (query(buffer.data(), &asked) == 0) {
      return pathFromPidPath(1, std::string_view(buffer.data(), buffer.size()));
    }
    if (asked <= size || asked > kMaxExecutablePathBytes) return std::nullopt;
    size = asked;
  }
  return std::nullopt;
}

}  // namespace ovra::platform::internal
