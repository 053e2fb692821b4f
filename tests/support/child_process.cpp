/*
 * Runs a program as a child process in a process group of its own, with standard input, output and
 * error taken from files or, for output, a pipe the parent reads. The constructor builds every
 * string and pointer array the child needs before fork, so the child runs only system calls until
 * execve. readOutputUntil and wait drain the pipe into piped_; wait reaps the child once and
 * caches the outcome, which the destructor checks to decide whether the group must still be
 * killed.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "tests/support/temporary_directory.h"

extern char** environ;

namespace ovra::testing {

namespace {

// The part of a NAME=value entry that names the variable, "=" included.
std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=') + 1); }

// The pointers point into texts, which must stay unchanged and alive until execve; the final
// nullptr ends the array as execve requires.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Options options) : options_(std::move(options)) {
  std::vector<std::string> arguments = argv;
  std::vector<char*> argumentPointers = pointersTo(arguments);
  std::vector<std::string> environment = options_.environment;
  if (options_.inheritEnvironment) {
    // Own entries come first; an inherited entry is added only when no own entry has its name.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view inherited(*entry);
      const bool replaced = std::any_of(options_.environment.begin(), options_.environment.end(),
                                        [&](const std::string& own) { return nameOf(own) == nameOf(inherited); });
      if (!replaced) environment.emplace_back(inherited);
    }
  }
  std::vector<char*> environmentPointers = pointersTo(environment);
  const std::string input = options_.input ? options_.input->string() : "/dev/null";
  const std::optional<std::string> output = options_.output ? std::optional(options_.output->string()) : std::nullopt;
  const std::optional<std::string> errors = options_.errors ? std::optional(options_.errors->string()) : std::nullopt;

  int outputPipe[2] = {-1, -1};
  // Both ends are close-on-exec; dup2 gives the child a descriptor 1 without that flag, so the
  // program keeps the pipe only as standard output.
  if (!output && ::pipe2(outputPipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");

  pid_ = ::fork();
  if (pid_ < 0) {
    const int error = errno;
    if (!output) {
      ::close(outputPipe[0]);
      ::close(outputPipe[1]);
    }
    throw std::system_error(error, std::generic_category(), "fork");
  }
  if (pid_ == 0) {
    // Only system calls from here on: another thread of the test may have held a lock at fork.
    ::setpgid(0, 0);
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = output ? ::open(output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : outputPipe[1];
    const int err = errors ? ::open(errors->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : out;
    // Status 126 marks a failure while preparing the child, as against 127 when execve itself
    // fails.
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(126);
    if (options_.fileSizeLimit) {
      const rlimit limit{*options_.fileSizeLimit, *options_.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (options_.directory && ::chdir(options_.directory->c_str()) != 0) ::_exit(126);
    if (options_.umask) ::umask(*options_.umask);
    // setgid comes first, since dropping the user would give up the privilege to change the group.
    if (options_.gid && ::setgid(*options_.gid) != 0) ::_exit(126);
    if (options_.uid && ::setuid(*options_.uid) != 0) ::_exit(126);
    ::execve(argumentPointers[0], argumentPointers.data(), environmentPointers.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);  // also here, so that killGroup works even before the child ran
  // The parent closes its write end so that reads see end of file once the child and its
  // descendants close theirs.
  if (!output) {
    ::close(outputPipe[1]);
    pipe_ = outputPipe[0];
  }
}

ChildProcess::~ChildProcess() {
  if (!outcome_) {
    killGroup(SIGKILL);
    (void)wait();
  }
  if (pipe_ >= 0) ::close(pipe_);
}

void ChildProcess::signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

void ChildProcess::killGroup(int signal) const {
  if (pid_ > 0) ::kill(-pid_, signal);
}

// True after data or an interrupted read; end of file or any other error closes the pipe, and
// every later call returns false at once.
bool ChildProcess::readPipe() {
  if (pipe_ < 0) return false;
  char buffer[4096];
  const ssize_t got = ::read(pipe_, buffer, sizeof buffer);
  if (got > 0) {
    piped_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  if (got < 0 && errno == EINTR) return true;
  ::close(pipe_);
  pipe_ = -1;
  return false;
}

// Returns all that was read, which may run past text; with output on a file, pipe_ is -1 and the
// result is empty.
std::string ChildProcess::readOutputUntil(std::string_view text) {
  while (piped_.find(text) == std::string::npos && readPipe()) {
  }
  return piped_;
}

ChildOutcome ChildProcess::wait() {
  if (outcome_) return *outcome_;
  // The child may be blocked writing to a full pipe: empty it before waiting.
  while (readPipe()) {
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  ChildOutcome outcome;
  // A child ended by SIGKILL (9) gives 137.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::error_code ignored;
  if (!options_.output) {
    outcome.output = piped_;
  } else if (std::filesystem::exists(*options_.output, ignored)) {
    outcome.output = readFile(*options_.output);
  }
  if (options_.errors && std::filesystem::exists(*options_.errors, ignored)) {
    outcome.errors = readFile(*options_.errors);
  }
  outcome_ = outcome;
  return outcome;
}

}  // namespace ovra::testing
