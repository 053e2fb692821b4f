// ovra-reliability-agent: the application side (and, for one test, a browser side) in a
// process of its own, so that the reliability tests can run it beside the hosts, kill it, or
// limit the size of the files it may write.
//
//   publish DIR SECONDS SCALE      publishes tokenMixes as fast as it can for SECONDS (changing
//                                  mixes, so every publication writes) and sends a playback
//                                  command for a listed tab every 8th time; prints its figures
//   publish-past-size-limit DIR    publishes once, then lowers its file-size limit below the
//                                  next state file and publishes that: SIGXFSZ ends it in the
//                                  middle of writing the temporary file
//   exchange-past-size-limit DIR   stores a one-tab report, then a larger one past a lowered
//                                  file-size limit (SIGXFSZ ignored): prints the error

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "platform/file_system.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/fault_injecting_file_system.h"

namespace {

using namespace ovra;
using testing::FileOperation;

void limitFileSize(rlim_t bytes) {
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    std::perror("setrlimit");
    std::exit(2);
  }
}

int publish(const std::filesystem::path& directory, double seconds, int scale) {
  testing::FaultInjectingFileSystem files;  // no faults: it counts
  platform::ScopedFileSystem scoped(files);
  std::uint64_t publications = 0;
  std::uint64_t playbacks = 0;
  {
    BrowserExtensionBridge bridge(directory);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      bridge.publish(testing::tokenMixes(++publications, scale));
      if (publications % 8 == 0) {
        if (const auto tabs = bridge.inventory(false); tabs && !tabs->empty()) {
          const auto& tab = (*tabs)[publications / 8 % tabs->size()];
          if (bridge.sendPlayback(tab.id, publications % 16 == 0)) ++playbacks;
        }
      }
      // Keep the queue short, so that the figures describe writes, not a backlog.
      if (publications % 4 == 0) bridge.waitUntilIdle();
    }
  }
  std::printf(
      "publications %llu playbacks %llu writes %llu failed %llu\n", static_cast<unsigned long long>(publications),
      static_cast<unsigned long long>(playbacks),
      static_cast<unsigned long long>(files.succeeded(FileOperation::rename)),
      static_cast<unsigned long long>(files.calls(FileOperation::rename) - files.succeeded(FileOperation::rename)));
  return 0;
}

int publishPastSizeLimit(const std::filesystem::path& directory) {
  BrowserExtensionBridge bridge(directory);
  bridge.publish(testing::tokenMixes(1));
  bridge.waitUntilIdle();
  // The default action of SIGXFSZ ends the process, without a core file.
  ::signal(SIGXFSZ, SIG_DFL);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  limitFileSize(1024);
  bridge.publish(testing::tokenMixes(49, 20));  // 1,000 mixes: far above the limit
  bridge.waitUntilIdle();
  std::printf("still alive\n");
  return 1;
}

int exchangePastSizeLimit(const std::filesystem::path& directory) {
  const BrowserExtensionBridge bridge(directory);
  const auto profile = *Uuid::parse(testing::kAgentProfile);
  (void)bridge.exchange(testing::report({1}), profile);
  ::signal(SIGXFSZ, SIG_IGN);
  limitFileSize(256);
  try {
    (void)bridge.exchange(testing::tokenReport(1, 39), profile);
    std::printf("stored past the limit\n");
    return 1;
  } catch (const std::system_error& error) {
    std::printf("exchange failed: %d\n", error.code().value());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "publish" && argc == 5) return publish(argv[2], std::atof(argv[3]), std::atoi(argv[4]));
  if (mode == "publish-past-size-limit" && argc == 3) return publishPastSizeLimit(argv[2]);
  if (mode == "exchange-past-size-limit" && argc == 3) return exchangePastSizeLimit(argv[2]);
  std::fprintf(stderr,
               "usage: ovra-reliability-agent publish DIR SECONDS SCALE | publish-past-size-limit DIR | "
               "exchange-past-size-limit DIR\n");
  return 2;
}
