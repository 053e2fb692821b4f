// ovra-launcher: starts a native-messaging host the way a browser does, for tests, benchmarks
// and the demo.  Copied into a fake browser bundle ("Google Chrome.app/Contents/MacOS/Google
// Chrome" beside a Contents/Info.plist naming "com.google.Chrome"), it becomes that browser in
// the eyes of the host's calling-browser detection.

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr const char* kUsage = R"(Usage: ovra-launcher [OPTION]... -- PROGRAM [ARGUMENT]...

Starts PROGRAM with ARGUMENTs as a descendant of this process, the way a browser starts its
native-messaging host, writes frames to its standard input, closes it, and prints the frames
PROGRAM writes back.  Copy this program into a fake browser bundle to play that browser.

Options:
  --message JSON      send JSON as one frame (4-byte native-order length, then the text);
                      may be repeated, frames go in the order given
  --input FILE        after the --message frames, send the bytes of FILE exactly as they are
                      ("-" reads this program's standard input)
  --depth N           put N intermediate shells (/bin/sh) between this process and PROGRAM
                      (default 0: PROGRAM is a direct child)
  --orphan            start PROGRAM through a process that has exited before PROGRAM runs, so
                      that PROGRAM's parent is already gone when it starts
  --chdir DIR         start PROGRAM in DIR (a relative PROGRAM is found from there)
  --raw-output FILE   also write PROGRAM's standard output to FILE exactly as received
  --close-output      close our end of PROGRAM's standard output at once, as a browser that
                      has gone away would; PROGRAM's writes then fail
  --help              show this text

PROGRAM's standard error goes to this program's standard error.  Each frame PROGRAM writes is
printed on standard output as its body followed by a line feed; bytes left over after the last
whole frame are reported on standard error.

Exit status: PROGRAM's exit status; 128 + N when signal N ended it; 124 with --orphan (the
status of a process that is not our child cannot be known); 125 when the launcher failed.
)";

// Exit code for the launcher's own failures; the child also uses it via _exit before exec (dup2,
// chdir, fork, execv failures), so a failed start comes back through waitpid as 125 too, the same
// code a PROGRAM exiting 125 would give.
constexpr int kLauncherFailed = 125;
// Returned only with --orphan, when the collected status is the middle process's clean exit rather
// than PROGRAM's.
constexpr int kStatusUnknown = 124;
// A terminating signal maps to 128 plus its number, e.g. SIGKILL (9) gives 137.
constexpr int kSignalBase = 128;

// Empty strings and zero mean the option was not given; command holds everything after "--", since
// any other non-option argument is rejected.
struct Options {
  std::vector<std::string> messages;
  std::string inputFile;
  int depth = 0;
  bool orphan = false;
  std::string directory;
  std::string rawOutputFile;
  bool closeOutput = false;
  std::vector<std::string> command;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "ovra-launcher: %s\n", message.c_str());
  std::exit(kLauncherFailed);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  int index = 1;
  // Consumes the next argument as this option's value by advancing index, so the loop then skips
  // it; dies when the option is last.
  auto value = [&](std::string_view name) -> std::string {
    if (index + 1 >= argc) die("missing value after " + std::string(name));
    return argv[++index];
  };
  for (; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument == "--") {
      ++index;
      break;
    }
    if (argument == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (argument == "--message") {
      options.messages.push_back(value(argument));
    } else if (argument == "--input") {
      // Repeating --input, --chdir or --raw-output keeps only the last value, while --message
      // values accumulate in order.
      options.inputFile = value(argument);
    } else if (argument == "--depth") {
      const std::string text = value(argument);
      char* end = nullptr;
      const long depth = std::strtol(text.c_str(), &end, 10);
      // The whole text must parse: "3x" fails because end stops at 'x', and the empty check is
      // needed because strtol on "" returns 0 with end already at the terminator.
      if (text.empty() || *end != '\0' || depth < 0 || depth > 64) die("bad --depth " + text);
      options.depth = static_cast<int>(depth);
    } else if (argument == "--orphan") {
      options.orphan = true;
    } else if (argument == "--chdir") {
      options.directory = value(argument);
    } else if (argument == "--close-output") {
      options.closeOutput = true;
    } else if (argument == "--raw-output") {
      options.rawOutputFile = value(argument);
    } else {
      die("unknown option " + std::string(argument) + " (see --help)");
    }
  }
  // Arguments after "--" are taken verbatim, even ones that look like options.
  for (; index < argc; ++index) options.command.emplace_back(argv[index]);
  if (options.command.empty()) die("no program given (see --help)");
  return options;
}

// Appends to into without clearing it, retries on EINTR, and returns true only at end of file; on
// a read error the bytes already read stay appended.
bool readWholeFile(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    into.append(buffer, static_cast<std::size_t>(got));
  }
}

// Loops over partial writes; a zero-byte write counts as failure so the loop cannot spin forever.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string inputBytes(const Options& options) {
  std::string bytes;
  for (const auto& message : options.messages) {
    // The length goes out in native byte order and is truncated to 32 bits; for "{}" a
    // little-endian machine sends 02 00 00 00 then the two bytes.
    const auto length = static_cast<std::uint32_t>(message.size());
    char header[sizeof length];
    std::memcpy(header, &length, sizeof length);
    bytes.append(header, sizeof header).append(message);
  }
  // File bytes follow all --message frames unframed, so FILE must already hold valid frames or
  // deliberately broken ones.
  if (options.inputFile.empty()) return bytes;
  if (options.inputFile == "-") {
    if (!readWholeFile(STDIN_FILENO, bytes)) die("cannot read standard input");
    return bytes;
  }
  const int fd = ::open(options.inputFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open " + options.inputFile);
  const bool complete = readWholeFile(fd, bytes);
  ::close(fd);
  if (!complete) die("cannot read " + options.inputFile);
  return bytes;
}

// The argument vector that runs the command through `depth` shells.  Each shell runs the rest
// of its arguments and then exits with their status; the trailing "exit" keeps it from
// replacing itself with the command, so it stays an intermediate process.
std::vector<std::string> chainedCommand(const Options& options) {
  // With depth 2 and command "prog a" the result is /bin/sh -c '"$@"; exit $?' sh /bin/sh -c
  // '"$@"; exit $?' sh prog a: "sh" fills $0 and each shell runs the remaining words as "$@".
  std::vector<std::string> command;
  for (int level = 0; level < options.depth; ++level) {
    command.insert(command.end(), {"/bin/sh", "-c", "\"$@\"; exit $?", "sh"});
  }
  command.insert(command.end(), options.command.begin(), options.command.end());
  return command;
}

// execv does no PATH search, so argv[0] must be a path, resolved after any chdir; with depth above
// 0 it is /bin/sh, and the innermost shell looks up the command itself.
[[noreturn]] void execute(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  std::fprintf(stderr, "ovra-launcher: cannot start %s: %s\n", argv[0], std::strerror(errno));
  ::_exit(kLauncherFailed);
}

// In the child: wire the pipes to standard input and output and run the command, directly or
// from a grandchild whose parent has gone.
[[noreturn]] void runChild(const Options& options, int input, int output) {
  // dup2 copies do not carry the pipes' O_CLOEXEC flag, so standard input and output survive exec
  // while the original descriptors are closed here.
  if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0) ::_exit(kLauncherFailed);
  if (input != STDIN_FILENO) ::close(input);
  if (output != STDOUT_FILENO) ::close(output);
  if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) {
    std::fprintf(stderr, "ovra-launcher: cannot change to %s\n", options.directory.c_str());
    ::_exit(kLauncherFailed);
  }
  ::signal(SIGPIPE, SIG_DFL);
  const auto command = chainedCommand(options);
  if (!options.orphan) execute(command);

  // Recorded before forking so the grandchild can tell when it has been reparented.
  const pid_t middle = ::getpid();
  const pid_t grandchild = ::fork();
  if (grandchild < 0) ::_exit(kLauncherFailed);
  // The middle process exits 0 at once; that is the status main's waitpid collects under --orphan.
  if (grandchild > 0) ::_exit(0);
  // The orphan is handed to init or to a subreaper when the middle process has fully exited;
  // wait for that, so the command starts with its real parent already gone.
  while (::getppid() == middle) ::usleep(1000);
  execute(command);
}

// Statuses other than a normal exit or a signal fall back to 125.
int exitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return kSignalBase + WTERMSIG(status);
  return kLauncherFailed;
}

// Stops at the first incomplete frame: with 10 bytes left and a header saying 8, 10 - 4 = 6 is
// less than 8, so all 10 bytes are reported as trailing. The subtraction cannot underflow because
// the loop requires at least 4 bytes.
void printFrames(std::string_view output) {
  while (output.size() >= sizeof(std::uint32_t)) {
    std::uint32_t length = 0;
    std::memcpy(&length, output.data(), sizeof length);
    if (output.size() - sizeof length < length) break;
    const std::string_view body = output.substr(sizeof length, length);
    std::fwrite(body.data(), 1, body.size(), stdout);
    std::fputc('\n', stdout);
    output.remove_prefix(sizeof length + length);
  }
  std::fflush(stdout);
  if (!output.empty()) std::fprintf(stderr, "ovra-launcher: %zu trailing bytes\n", output.size());
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  // Input is fully built before the fork, so "--input -" drains our standard input before the
  // command starts.
  const std::string input = inputBytes(options);
  // A command that ends early closes its input: writing must then fail, not kill us.
  ::signal(SIGPIPE, SIG_IGN);

  int toChild[2];
  int fromChild[2];
  // Without O_CLOEXEC the write end of toChild would leak into the command, which would then never
  // see end of input.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) die("cannot create pipes");
  // Flushing first keeps buffered stdio output from being duplicated into the child.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) die("cannot fork");
  if (child == 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    runChild(options, toChild[0], fromChild[1]);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);

  // Written from a thread of its own so that a command answering while it reads never blocks
  // against us; a failed write only means the command stopped reading.
  std::thread writer([fd = toChild[1], &input] {
    (void)writeAll(fd, input);
    ::close(fd);
  });
  std::string output;
  bool outputComplete = true;
  // With --close-output the read end is closed unread and output stays empty.
  if (!options.closeOutput) outputComplete = readWholeFile(fromChild[0], output);
  ::close(fromChild[0]);
  // Joined only after reading finishes, so writing and reading run concurrently up to this point.
  writer.join();

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) die("cannot wait for the program");
  }
  // Reported only after waitpid so the child is reaped first.
  if (!outputComplete) die("cannot read the program's output");
  if (!options.rawOutputFile.empty()) {
    const int fd = ::open(options.rawOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !writeAll(fd, output)) die("cannot write " + options.rawOutputFile);
    ::close(fd);
  }
  printFrames(output);
  // A nonzero middle status means the child failed before the orphan was started, so it is passed
  // through; a zero status says nothing about PROGRAM.
  if (options.orphan) return exitStatus(status) == 0 ? kStatusUnknown : exitStatus(status);
  return exitStatus(status);
}
