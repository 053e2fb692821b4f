#pragma once

// ovra-bridge as a child process, run as a user runs it: the built binary inside the application
// bundle, in a home directory of the test's.

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"

namespace ovra::testing {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Standard error without the lines that say a run waits for another writer's lock: side by side
// on a busy machine a run may wait long enough to say so, which is no failure.
inline std::string withoutLockWaits(const std::string& errors) {
  std::string kept;
  std::size_t start = 0;
  while (start < errors.size()) {
    const std::size_t end = std::min(errors.find('\n', start), errors.size());
    const std::string_view line(errors.data() + start, end - start);
    if (line.find(": waiting for the lock \"") == std::string_view::npos) {
      kept.append(line).append(end < errors.size() ? "\n" : "");
    }
    start = end + 1;
  }
  return kept;
}

// How a run differs from a plain one in the test's home.
struct Launch {
  std::optional<uid_t> user;
  std::optional<mode_t> umask;
  std::optional<std::string> home;  // HOME as given, instead of the test's home
  std::optional<std::filesystem::path> directory;
};

// The tool as a child process in `home`, with `input` on its standard input and its standard
// output on a pipe, so that a test can read what it says while it runs.
class ToolProcess {
 public:
  ToolProcess(const std::filesystem::path& home, const std::filesystem::path& scratch,
              const std::vector<std::string>& arguments, std::string_view input, const Launch& launch = {})
      : child_(command(arguments), options(home, scratch, input, launch)) {}

  // Standard output up to and including the first line containing `text`.
  std::string readUntil(std::string_view text) { return child_.readOutputUntil(text); }
  void signal(int number) const { child_.signal(number); }

  Result finish() {
    const auto ended = child_.wait();
    return Result{.status = ended.status, .out = ended.output, .err = ended.errors};
  }

 private:
  static std::vector<std::string> command(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {OVRA_BRIDGE_TOOL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  static ChildProcess::Options options(const std::filesystem::path& home, const std::filesystem::path& scratch,
                                       std::string_view input, const Launch& launch) {
    writeFile(scratch / "stdin", input);
    ChildProcess::Options options{.environment = {"HOME=" + launch.home.value_or(home.string())},
                                  .input = scratch / "stdin",
                                  .errors = scratch / "stderr",
                                  .directory = launch.directory,
                                  .umask = launch.umask};
    if (launch.user) options.uid = launch.user, options.gid = static_cast<gid_t>(*launch.user);
    return options;
  }

  ChildProcess child_;
};

}  // namespace ovra::testing
