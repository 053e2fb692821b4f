/*
 * Builds the inputs and checks that the reliability tests share. Reports and mix maps are stamped
 * so that each tab or mix shows which writer and sequence made it, and a check can then tell
 * whether a stored file holds exactly one such write. scanMailbox lists a mailbox through the
 * system file system and skips the lock. It counts names outside the mailbox set as temporaries,
 * and reads and decodes each mailbox file, checking mix.json with checkTokenState and each other
 * file with checkTokenTabs. strayEntries gives the names that are neither mailbox files nor the
 * lock.
 */
#include "tests/reliability/reliability_support.h"

#include <charconv>
#include <cstdlib>

#include "bridge/json_coding.h"
#include "platform/file_system.h"
#include "tests/support/temporary_directory.h"

namespace ovra::testing {

namespace fs = std::filesystem;

// Each tab is playing, with a URL and title derived from its id; without carryOver, openTabIDs is
// set to an empty list instead of being left at its default.
Bridge::Report report(const std::vector<std::int64_t>& ids, bool carryOver) {
  Bridge::Report result;
  for (const auto id : ids) {
    Bridge::Tab tab;
    tab.id = id;
    tab.playing = true;
    tab.url = "https://example.com/" + std::to_string(id);
    tab.title = "Tab " + std::to_string(id);
    result.tabs.push_back(tab);
  }
  if (!carryOver) result.openTabIDs = std::vector<std::int64_t>{};
  return result;
}

Bridge::Mix mixWithGain(float gain) {
  Bridge::Mix mix;
  mix.gain = gain;
  mix.spatial = true;
  return mix;
}

void publishState(const fs::path& directory, platform::Date date, const Bridge::MixMap& mixes) {
  Bridge::State state;
  state.date = date;
  state.mixes = mixes;
  platform::systemFileSystem().replaceAtomically(directory / "mix.json", bridge::encode(state), 0600);
}

namespace {

// Any profile-*.json counts, whatever profile it names; every other name except the lock is a
// leftover.
bool isMailboxName(std::string_view name) {
  return name == "mix.json" || name == "com.ovra.app.json" || (name.starts_with("profile-") && name.ends_with(".json"));
}

// The state writers' lock: a mailbox entry of its own, empty and never read as a record.
bool isLockName(std::string_view name) { return name == ".mix.json.lock"; }

std::string tokenOf(int writer, std::uint64_t sequence) {
  return "w" + std::to_string(writer) + "-s" + std::to_string(sequence);
}

std::string addressOf(int writer, std::uint64_t sequence, std::int64_t index) {
  return "https://example.com/" + std::to_string(writer) + "/" + std::to_string(sequence) + "/" + std::to_string(index);
}

// "w<writer>-s<sequence>" at the start of `title`.
bool parseToken(std::string_view title, int& writer, std::uint64_t& sequence) {
  // The check "end - afterWriter < 3" demands "-s" plus at least one character after the writer;
  // from_chars stops at the first non-digit, so "w2-s17 xxx" gives writer 2 and sequence 17.
  if (!title.starts_with('w')) return false;
  const char* end = title.data() + title.size();
  auto [afterWriter, error] = std::from_chars(title.data() + 1, end, writer);
  if (error != std::errc() || end - afterWriter < 3 || afterWriter[0] != '-' || afterWriter[1] != 's') return false;
  return std::from_chars(afterWriter + 2, end, sequence).ec == std::errc();
}

}  // namespace

std::vector<std::string> strayEntries(const fs::path& directory) {
  std::vector<std::string> stray;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (!isMailboxName(name) && !isLockName(name)) stray.push_back(name);
  }
  return stray;
}

Bridge::Report tokenReport(int writer, std::uint64_t sequence, int scale, std::size_t titleBytes) {
  Bridge::Report result;
  std::string title = tokenOf(writer, sequence);
  // Pads with one space and then 'x's up to exactly titleBytes: "w1-s5" with 200 becomes 5 + 1 +
  // 194 = 200 bytes; a title already that long is kept as is.
  if (title.size() < titleBytes) title += " " + std::string(titleBytes - title.size() - 1, 'x');
  // The count cycles with the sequence: sequence 39 at scale 10 gives 40 × 10 = 400 tabs, and
  // sequence 40 gives 10.
  const auto count = static_cast<std::int64_t>((1 + sequence % 40) * static_cast<std::uint64_t>(scale));
  for (std::int64_t index = 0; index < count; ++index) {
    Bridge::Tab tab;
    // Ids of different writers stay apart while a report has fewer than 100,000 tabs.
    tab.id = writer * 100'000 + index;
    tab.playing = index % 2 == 0;
    tab.url = addressOf(writer, sequence, index);
    tab.title = title;
    result.tabs.push_back(std::move(tab));
  }
  result.openTabIDs = std::vector<std::int64_t>{};
  return result;
}

std::optional<std::string> checkTokenTabs(const std::vector<Bridge::Tab>& tabs) {
  if (tabs.empty()) return "no tabs";
  int writer = 0;
  std::uint64_t sequence = 0;
  if (!parseToken(tabs.front().title, writer, sequence))
    return "no token in \"" + tabs.front().title.substr(0, 40) + "\"";
  // Every count that tokenReport makes is a multiple of 1 + sequence % 40, whatever the scale, so
  // any other count means the file is not one whole write.
  const std::size_t base = 1 + sequence % 40;
  if (tabs.size() % base != 0) {
    return "token " + tokenOf(writer, sequence) + " with " + std::to_string(tabs.size()) + " tabs";
  }
  for (std::size_t index = 0; index < tabs.size(); ++index) {
    const auto& tab = tabs[index];
    const auto number = static_cast<std::int64_t>(index);
    // Each tab must match the title, id and URL its position would have in the first tab's write,
    // so tabs taken from two writes are caught.
    if (tab.title != tabs.front().title || tab.id != writer * 100'000 + number ||
        tab.url != addressOf(writer, sequence, number)) {
      return "tab " + std::to_string(index) + " of " + tokenOf(writer, sequence) + " belongs to another write";
    }
  }
  return std::nullopt;
}

Bridge::MixMap tokenMixes(std::uint64_t sequence, int scale) {
  Bridge::MixMap mixes;
  // Sequence 49 at scale 20 gives 50 × 20 = 1,000 mixes; the gain stays below 2^24, where a float
  // holds every integer exactly.
  const std::uint64_t count = (1 + sequence % 50) * static_cast<std::uint64_t>(scale);
  for (std::uint64_t index = 0; index < count; ++index) {
    Bridge::Mix mix;
    mix.gain = static_cast<float>(sequence % 16'000'000);
    mix.x = static_cast<float>(count);
    mixes.emplace(Bridge::tabID("publisher", static_cast<std::int64_t>(index)), mix);
  }
  return mixes;
}

std::optional<std::string> checkTokenState(const Bridge::State& state) {
  if (state.mixes.empty()) return std::nullopt;  // the first publication may be empty
  const auto& first = state.mixes.begin()->second;
  // The first mix's x records the size of its own publication, so a state whose size differs, or
  // whose mixes differ in gain or x, mixes two publications.
  if (static_cast<float>(state.mixes.size()) != first.x) {
    return "a state of " + std::to_string(state.mixes.size()) + " mixes claims " + std::to_string(first.x);
  }
  for (const auto& [key, mix] : state.mixes) {
    if (mix.gain != first.gain || mix.x != first.x) return "mixes of two publications in one state";
  }
  return std::nullopt;
}

MailboxScan scanMailbox(const fs::path& directory) {
  MailboxScan scan;
  auto& files = platform::systemFileSystem();
  const auto names = files.listDirectory(directory);
  if (!names) {
    scan.problems.push_back("the mailbox cannot be listed");
    return scan;
  }
  for (const auto& name : *names) {
    if (isLockName(name)) continue;
    if (!isMailboxName(name)) {
      ++scan.temporaries;
      continue;
    }
    // Mailbox files are never removed: once listed, each must read and decode.
    const auto path = directory / name;
    const auto size = files.fileSize(path);
    // The file is read only if its size can be taken, with 4,194,304 passed as the read limit;
    // either failure counts as unreadable.
    const auto bytes = size ? files.readFile(path, 4'194'304) : std::nullopt;
    if (!bytes) {
      scan.problems.push_back(name + " cannot be read");
      continue;
    }
    if (name == "mix.json") {
      const auto state = bridge::tryDecodeState(*bytes);
      if (!state) {
        scan.problems.push_back("mix.json does not decode");
      } else if (auto problem = checkTokenState(*state)) {
        scan.problems.push_back("mix.json: " + *problem);
      }
    } else {
      const auto stored = bridge::tryDecodeReport(*bytes);
      if (!stored) {
        scan.problems.push_back(name + " does not decode");
      } else if (auto problem = checkTokenTabs(stored->tabs)) {
        scan.problems.push_back(name + ": " + *problem);
      }
    }
    // Counts every mailbox file that was read, whether it decoded or not.
    ++scan.files;
  }
  return scan;
}

fs::path agentProgram() { return OVRA_TEST_AGENT; }

ChildOutcome runAgent(const std::vector<std::string>& arguments) {
  TemporaryDirectory scratch;
  std::vector<std::string> argv{agentProgram().string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess process(argv, {.output = scratch / "output"});
  return process.wait();
}

std::string requestBody(std::string_view profile, const Bridge::Report& report) {
  const std::string encoded = bridge::encode(report);
  // Drops the encoded report's opening brace so that "profile" becomes the first field of that
  // same object.
  return R"({"profile":")" + std::string(profile) + "\"," + encoded.substr(1);
}

double stressSeconds(double ciDefault) {
  // The variable overrides the default only when it parses to a positive number; zero, negative or
  // unparsable values fall back to ciDefault.
  if (const char* value = std::getenv("OVRA_STRESS_SECONDS")) {
    const double seconds = std::strtod(value, nullptr);
    if (seconds > 0) return seconds;
  }
  return ciDefault;
}

}  // namespace ovra::testing
