// The least a C++ native-messaging host can do: read a frame, answer with a fixed frame, until
// the input ends.  The yardstick for OvraBrowserHost's per-message cost.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// read may return fewer bytes than asked, so this loops. It returns false on end of input or
// error, and main then exits with 0.
bool readExactly(int fd, char* buffer, std::size_t count) {
  while (count > 0) {
    const ssize_t got = ::read(fd, buffer, count);
    if (got <= 0) return false;
    buffer += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

int main() {
  // The answer is the same fixed inactive reply every time, whatever the request held.
  const std::string answer = R"({"version":1,"active":false,"mixes":{},"commands":{}})";
  std::vector<char> body;
  for (;;) {
    std::uint32_t length = 0;
    char header[sizeof length];
    if (!readExactly(STDIN_FILENO, header, sizeof header)) return 0;
    std::memcpy(&length, header, sizeof length);
    // A zero length or one above 2,000,000 ends the program with status 0, the same as end of
    // input.
    if (length == 0 || length > 2'000'000) return 0;
    // resize keeps earlier capacity, so the buffer only reallocates when a frame is longer than
    // any before it.
    body.resize(length);
    if (!readExactly(STDIN_FILENO, body.data(), body.size())) return 0;
    const auto answerLength = static_cast<std::uint32_t>(answer.size());
    std::memcpy(header, &answerLength, sizeof header);
    // Status 1 marks a failed write of the header or body, unlike the 0 for input that ends.
    if (!writeAll(STDOUT_FILENO, header, sizeof header) || !writeAll(STDOUT_FILENO, answer.data(), answer.size())) {
      return 1;
    }
  }
}
