/*
 * Reads two Linux /proc answers: the parent pid from the text of a stat file, and the executable
 * path from an exe link with the " (deleted)" marker taken off. parentFromStat starts after the
 * last ")", so a process name that holds spaces or parentheses cannot shift the fields.
 * executableLinkTarget reads the link into a fixed buffer and passes what it got through
 * withoutDeletedMarker. None of the functions keep state between calls.
 */
#include "platform/internal/proc_stat.h"

#include <unistd.h>

#include <charconv>
#include <limits>
#include <vector>

namespace ovra::platform::internal {

namespace {
constexpr std::size_t kMaxLinkTarget = 4096;
constexpr std::string_view kDeletedMarker = " (deleted)";
}  // namespace

std::optional<pid_t> parentFromStat(std::string_view statText) {
  // Only the last ")" ends the name. For example, "12 (a) b) S 1 ..." leaves " S 1 ...".
  const std::size_t close = statText.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = statText.substr(close + 1);
  // Fields after the name: " state ppid ...".
  auto nextField = [&rest]() -> std::optional<std::string_view> {
    // Each call skips leading spaces and takes up to the next space or line feed. A last field
    // with neither runs to the end.
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const std::size_t end = rest.find_first_of(" \n");
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(field.size());
    return field;
  };
  // The first field after the name is the state; it is skipped unchecked.
  if (!nextField()) return std::nullopt;  // state
  const auto ppidText = nextField();
  if (!ppidText || ppidText->empty()) return std::nullopt;
  pid_t ppid = 0;
  const char* first = ppidText->data();
  const char* last = first + ppidText->size();
  const auto [end, error] = std::from_chars(first, last, ppid);
  // Checking end against last refuses trailing text such as "1x". An out-of-range number sets
  // error, and "-1" parses but is refused.
  if (error != std::errc{} || end != last || ppid < 0) return std::nullopt;
  return ppid;
}

std::string_view withoutDeletedMarker(std::string_view target) {
  // A target that is exactly the marker, with nothing before it, is kept as it stands.
  if (target.size() > kDeletedMarker.size() && target.ends_with(kDeletedMarker)) {
    target.remove_suffix(kDeletedMarker.size());
  }
  return target;
}

std::optional<std::string> executableLinkTarget(const std::filesystem::path& link) {
  std::vector<char> buffer(kMaxLinkTarget, '\0');
  // readlink writes no NUL, so only `length` bytes are used.
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // A full buffer may mean a cut-off target.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  const std::string_view target =
      withoutDeletedMarker(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
  return std::string(target);
}

}  // namespace ovra::platform::internal
