// OvraBrowserHost: the native-messaging host that the Chromium-family browsers and Firefox start
// for the Ovra extension.  Standard output carries frames and nothing else.

#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "bridge/browser_extension_bridge.h"
#include "host/host_startup.h"
#include "host/message_loop.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  using namespace ovra;
  // A browser that closes the pipe must turn the next write into EPIPE and a status of 1, not
  // a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string_view argument0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  std::vector<std::string> arguments;
  for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);

  const auto startup = host::startUp(argument0, arguments, platform::systemProcessTable());
  if (!startup.setup) host::fail(startup.refusal);

  const BrowserExtensionBridge bridge(startup.setup->directory);
  switch (host::runMessageLoop(host::systemSyscalls(), STDIN_FILENO, STDOUT_FILENO, bridge)) {
    case host::LoopEnd::quiet: return 0;
    case host::LoopEnd::failure: host::fail(host::kExchangeFailedMessage);
  }
  return 0;
}
