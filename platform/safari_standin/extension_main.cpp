#include "platform/safari_standin/extension_main.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>

#include "platform/safari_standin/extension_request_line.h"
#include "platform/write_all.h"

namespace ovra::platform {
namespace {

std::string answer(std::string_view line, const ExtensionPrincipalFactory& principal) {
  auto context = parseRequestLine(line);
  if (!context) return std::string(kMalformedRequestReply);
  principal()->beginRequest(*context);
  return replyLine(*context);
}

}  // namespace

int serveExtensionRequests(int input, int output, const ExtensionPrincipalFactory& principal) {
  std::string line;
  bool overlong = false;  // the current line has passed the limit; its bytes are being dropped
  bool pending = false;   // bytes of an unanswered line have been read
  std::array<char, 64 * 1024> buffer{};

  auto finishLine = [&]() -> bool {
    std::string reply = overlong ? std::string(kOverlongRequestReply) : answer(line, principal);
    reply += '\n';
    line.clear();
    overlong = false;
    pending = false;
    return writeAll(output, reply) == 0;
  };

  for (;;) {
    ssize_t count = ::read(input, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (count == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
    while (!chunk.empty()) {
      pending = true;
      auto end = chunk.find('\n');
      auto part = chunk.substr(0, end);
      if (!overlong) {
        if (line.size() + part.size() > kMaximumRequestLineBytes) {
          overlong = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(part);
        }
      }
      if (end == std::string_view::npos) break;
      chunk.remove_prefix(end + 1);
      if (!finishLine()) return 1;
    }
  }
  // A last line without a line feed is still a request.
  if (pending && !finishLine()) return 1;
  return 0;
}

int extensionMain(int /*argc*/, char** /*argv*/, const ExtensionPrincipalFactory& principal) {
  // A reader that goes away must show as a failed write, not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  return serveExtensionRequests(STDIN_FILENO, STDOUT_FILENO, principal);
}

}  // namespace ovra::platform
