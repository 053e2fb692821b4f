#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::testing {

struct ChildOutcome {
  int status = -1;     // exit status, or 128 + the number of the signal that ended it
  std::string output;  // standard output, and standard error unless it had a place of its own
  std::string errors;  // standard error, when Options::errors gave it a file
};

// A program run as a child process of the test, in a process group of its own so that it can be
// killed together with whatever it started.  Standard input comes from a file (or /dev/null);
// standard output goes to a file, or to a pipe that the test reads while the child runs.
// Everything the child needs is prepared before fork, so that tests with threads may start
// children too.
class ChildProcess {
 public:
  struct Options {
    // NAME=value entries, each replacing an inherited variable of that name.
    std::vector<std::string> environment;
    // False: the child sees `environment` alone.
    bool inheritEnvironment = true;
    // Standard input from this file; /dev/null without one.
    std::optional<std::filesystem::path> input;
    // Standard output to this file; without one, to a pipe (see readOutputUntil).
    std::optional<std::filesystem::path> output;
    // Standard error to this file; without one, wherever standard output goes.
    std::optional<std::filesystem::path> errors;
    // The folder the child starts in; the test's own without one.
    std::optional<std::filesystem::path> directory;
    // The child's umask; the test's own without one.
    std::optional<mode_t> umask;
    // Run as another user (needs the privilege to change).
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    // RLIMIT_FSIZE of the child: a write beyond it raises SIGXFSZ, which ends a program that
    // does not handle it.
    std::optional<std::uint64_t> fileSizeLimit;
  };

  // Starts `argv` (argv[0] a path to the program).  Throws std::system_error when no child can
  // be made; a program that cannot be executed ends with status 127.
  ChildProcess(const std::vector<std::string>& argv, Options options);
  // Kills the child's group and collects the child unless wait() already did.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Sends `signal` to the child alone.
  void signal(int signal) const;
  // Sends `signal` to the child and everything in its process group.
  void killGroup(int signal) const;

  // With standard output on a pipe: reads it until it holds `text` or the child closes it, and
  // returns all of it so far.
  std::string readOutputUntil(std::string_view text);

  // Waits for the child to end (reading the rest of a piped output first) and returns its
  // outcome; later calls return the same outcome.
  ChildOutcome wait();

 private:
  // Reads what the pipe holds now; false once it is closed.
  bool readPipe();

  pid_t pid_ = -1;
  int pipe_ = -1;
  std::string piped_;
  Options options_;
  std::optional<ChildOutcome> outcome_;
};

}  // namespace ovra::testing
