// The report exchange with an arbitrary report, previous profile report file and state file,
// in a mailbox on the in-memory file system under a fixed clock.  The input is up to four parts separated by
// kPartSeparator: the report (JSON), the previous report file's bytes, the state file's bytes,
// and a control part whose first byte picks the profile (even: a UUID, odd: none).  A missing
// part means a missing file.
//
// Checked after each exchange, against the rules rather than the code:
//   - the exchange never throws (the mailbox exists and is writable);
//   - a report that is not admitted gets the inactive answer and leaves the file alone;
//   - a rewritten profile report file decodes, is dated now, carries no id lists and at most
//     512 tabs; each reported tab in it has a distinct, non-negative id and a cleaned web
//     address, and every other tab was carried over (not playing, not spatialised, otherwise
//     as stored) from the previous report;
//   - the answer is active exactly when the state file is readable and fresh, and holds, under
//     the decimal tab numbers of the tabs in the file, exactly the mixes and fresh commands
//     that the state holds under their tab identifiers;
//   - nothing but the two mailbox files is left in the directory.

#include <charconv>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/in_memory_file_system.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace {

using ovra::fuzz::check;
using ovra::fuzz::fail;
using Bridge = ovra::BrowserExtensionBridge;
namespace fs = std::filesystem;
namespace json = ovra::json;
namespace bridge = ovra::bridge;

constexpr ovra::platform::Date kNow = 725'760'000;  // 2024-01-01 00:00:00 UTC
constexpr std::string_view kProfile = "5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A";
constexpr std::size_t kMaxFileBytes = 4'194'304;

// What stays the same from input to input, made once: the mailbox directory, its file names and
// the profile's identifier.  Each input brings its own files and leaves none behind.
struct Mailbox {
  Mailbox() {
    ovra::platform::setClock(&clock);
    ovra::platform::setFileSystem(&files);
    files.createDirectories(directory, ovra::platform::kPrivateDirectoryMode);
  }
  ~Mailbox() {
    ovra::platform::setFileSystem(nullptr);
    ovra::platform::setClock(nullptr);
  }
  const fs::path directory = "/mailbox";
  const std::string namedProfileName = "profile-" + std::string(kProfile) + ".json";
  const std::string defaultProfileName = "profile-default.json";
  const fs::path namedProfileFile = directory / namedProfileName;
  const fs::path defaultProfileFile = directory / defaultProfileName;
  const fs::path stateFile = directory / "mix.json";
  const std::optional<ovra::Uuid> profile = ovra::Uuid::parse(kProfile);
  ovra::platform::ManualClock clock{kNow};
  ovra::fuzz::InMemoryFileSystem files;
};

Mailbox& mailbox() {
  static Mailbox instance;
  return instance;
}

bool fresh(double date, double window) {
  const double age = kNow - date;
  return age >= -1 && age < window;
}

// The mailbox reader's view of a file: missing when over the limit or undecodable.
template <typename Record>
std::optional<Record> readLikeTheExchange(std::optional<std::string_view> bytes,
                                          std::optional<Record> (*decode)(std::string_view) noexcept) {
  if (!bytes || bytes->size() > kMaxFileBytes) return std::nullopt;
  return decode(*bytes);
}

std::string decimal(std::int64_t number) { return std::to_string(number); }

bool webAddress(const std::string& url) {
  const bool web = url.starts_with("https://") || url.starts_with("http://");
  if (!web || url.size() > 2048 || url.find_first_of("?#") != std::string::npos) return false;
  const std::size_t authority = url.find("//") + 2;
  const std::size_t path = url.find('/', authority);
  return url.substr(authority, path - authority).find('@') == std::string::npos;
}

bool sameStoredTab(const Bridge::Tab& stored, const Bridge::Tab& previous) {
  return stored.id == previous.id && stored.url == previous.url && stored.title == previous.title &&
         stored.route == previous.route;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = ovra::fuzz::splitParts(std::string_view(reinterpret_cast<const char*>(data), size));
  // Only admitted and refused reports matter here; the records target checks how decoding fails.
  const std::optional<Bridge::Report> report = bridge::tryDecodeReport(parts[0]);
  if (!report) return 0;
  auto part = [&](std::size_t index) -> std::optional<std::string_view> {
    if (index < parts.size()) return parts[index];
    return std::nullopt;
  };
  const bool withProfile = !part(3) || part(3)->empty() || (static_cast<unsigned char>(part(3)->front()) % 2 == 0);
  Mailbox& box = mailbox();
  const std::optional<ovra::Uuid> profile = withProfile ? box.profile : std::nullopt;
  const std::string_view name = withProfile ? kProfile : "default";
  const fs::path& profileFile = withProfile ? box.namedProfileFile : box.defaultProfileFile;
  const fs::path& stateFile = box.stateFile;
  box.files.clearFilesExcept();
  const ovra::fuzz::InMemoryFileSystem::ClearedAfterward cleared(box.files);
  box.files.put(profileFile, part(1));
  box.files.put(stateFile, part(2));
  // The input's own bytes, which outlive the file: nothing to copy.
  const std::optional<std::string_view> before = part(1);

  const Bridge bridge(box.directory);
  Bridge::Response response;
  try {
    response = bridge.exchange(*report, profile);
  } catch (const std::exception& error) {
    fail(std::string("the exchange threw: ") + error.what());
  }

  const std::string_view profileName = withProfile ? box.namedProfileName : box.defaultProfileName;
  for (const auto& file : box.files.listDirectory(box.directory).value_or(std::vector<std::string>{})) {
    if (file != profileName && file != "mix.json") fail("a stray file in the mailbox: " + file);
  }
  const auto after = box.files.view(profileFile);

  if (report->version != 1 || report->tabs.size() > 512) {
    check(!response.active && response.mixes.empty() && response.commands.empty(),
          "a report that is not admitted gets an active answer");
    check(after == before, "a report that is not admitted changed the profile report file");
    return 0;
  }

  check(after.has_value(), "an admitted report left no profile report file");
  const auto stored = bridge::tryDecodeReport(*after);
  check(stored.has_value(), "the profile report file does not decode");
  const auto previous = readLikeTheExchange(before, bridge::tryDecodeReport);
  const bool previousUsable = previous && previous->date && fresh(*previous->date, 120);

  if (after != before) {
    check(stored->date == kNow, "a stored report is not dated now");
    check(stored->version == 1 && !stored->openTabIDs && !stored->closedTabIDs, "a stored report carries id lists");
    check(stored->tabs.size() <= 512, "more than 512 tabs stored");
    std::set<std::int64_t> reported, seen;
    // Negative ids are dropped unseen: a previous tab with such an id may be carried over.
    for (const auto& tab : report->tabs) {
      if (tab.id >= 0) reported.insert(tab.id);
    }
    for (const auto& tab : stored->tabs) {
      if (reported.contains(tab.id)) {
        // A reported tab is stored cleaned; a carried-over one exactly as it was stored before.
        check(tab.id >= 0 && seen.insert(tab.id).second, "a stored reported tab id is negative or repeated");
        if (!webAddress(tab.url)) fail("a stored address is not a cleaned web address: " + tab.url);
        continue;
      }
      check(previousUsable, "a stored tab that nobody reported");
      bool carried = false;
      for (const auto& old : previous->tabs) carried = carried || sameStoredTab(tab, old);
      check(carried && !tab.playing && !tab.spatialized, "a stored tab that is neither reported nor carried over");
    }
  } else {
    check(previousUsable, "the profile report file was left alone without a usable previous report");
  }

  // The answer, as the rules build it from the state file and the tabs now on file.
  const auto state = readLikeTheExchange(box.files.view(stateFile), bridge::tryDecodeState);
  const bool active = state && fresh(state->date, Bridge::lifetime);
  check(response.active == active, "active does not follow the state file");
  Bridge::MixMap mixes;
  Bridge::CommandMap commands;
  if (active) {
    for (const auto& tab : stored->tabs) {
      const std::string key = Bridge::tabID(name, tab.id);
      if (const auto mix = state->mixes.find(key); mix != state->mixes.end()) {
        mixes.insert_or_assign(decimal(tab.id), mix->second);
      } else {
        mixes.erase(decimal(tab.id));
      }
      if (const auto command = state->commands.find(key);
          command != state->commands.end() && fresh(command->second.date, Bridge::lifetime)) {
        commands.insert_or_assign(decimal(tab.id), command->second);
      }
    }
  }
  check(response.mixes == mixes, "the answer's mixes are not the state's mixes of these tabs");
  check(response.commands.size() == commands.size(), "the answer's commands are not the state's fresh ones");
  for (const auto& [number, command] : commands) {
    const auto found = response.commands.find(number);
    check(found != response.commands.end() && found->second.id == command.id && found->second.play == command.play,
          "the answer's commands are not the state's fresh ones");
  }
  return 0;
}

namespace ovra::fuzz {

namespace {

std::string tabJSON(std::int64_t id, std::string_view url, std::string_view title) {
  return R"({"id":)" + std::to_string(id) + R"(,"playing":true,"url":")" + std::string(url) + R"(","title":")" +
         std::string(title) + R"("})";
}

std::string reportJSON(std::size_t tabs, std::string_view extra = "", std::int64_t firstID = 0) {
  std::string text = R"({"version":1,"tabs":[)";
  for (std::size_t index = 0; index < tabs; ++index) {
    if (index > 0) text += ',';
    text += tabJSON(firstID + static_cast<std::int64_t>(index), "https://example.com/" + std::to_string(index), "t");
  }
  text += "]";
  text += extra;
  return text + "}";
}

std::string join(std::initializer_list<std::string> parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += kPartSeparator;
    text += part;
  }
  return text;
}

}  // namespace

std::vector<std::string> generatedInputs() {
  const std::string previous =
      R"({"date":725759990,"version":1,"tabs":[)" + tabJSON(600, "https://old.example/", "old") + "]}";
  const std::string state = R"({"date":725759999,"mixes":{},"commands":{}})";
  std::vector<std::string> inputs;
  inputs.push_back(join({reportJSON(512), previous, state}));
  inputs.push_back(join({reportJSON(513), previous, state}));
  inputs.push_back(join({reportJSON(500, "", 1000), previous, state}));
  // A previous report and a state file one byte over the limit, and both deeply nested.
  std::string large = previous;
  large.resize(4'194'305, ' ');
  inputs.push_back(join({reportJSON(1), large, state}));
  std::string largeState = state;
  largeState.resize(4'194'305, ' ');
  inputs.push_back(join({reportJSON(1), previous, largeState}));
  inputs.push_back(join({reportJSON(1), nestedArrays(1'000'000), nestedArrays(1'000'000)}));
  // Addresses at and past 2,048 bytes, a title of 600 emoji sequences, long id lists.
  const std::string base = "https://example.com/";
  const std::string url2048 = base + std::string(2048 - base.size(), 'a');
  std::string emoji;
  for (int index = 0; index < 600; ++index) emoji += "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb";
  inputs.push_back(
      join({R"({"version":1,"tabs":[)" + tabJSON(1, url2048, emoji) + "," + tabJSON(2, url2048 + "a", "x") + "]}",
            previous, state}));
  std::string ids = "[";
  for (int index = 0; index < 5000; ++index) ids += std::to_string(index) + ",";
  ids.back() = ']';
  inputs.push_back(join({reportJSON(0, R"(,"openTabIDs":)" + ids + R"(,"closedTabIDs":)" + ids), previous, state}));
  return inputs;
}

}  // namespace ovra::fuzz
