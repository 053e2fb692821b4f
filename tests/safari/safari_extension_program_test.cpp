// OvraSafariExtension as a whole program, driven through its standard input and output.
//
// Both Safari mailboxes lie below the home directory of the user database, which a test cannot
// change for a process of its own.  The program is therefore run with nss_wrapper preloaded
// and a passwd file that gives the current user a temporary home: nothing is ever written to
// the real home.  Each test runs a copy of the .appex whose Info.plist it writes itself, so
// the build settings under test do not depend on how the build was configured.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "bridge/browser_extension_bridge.h"
#include "platform/clock.h"
#include "platform/info_dictionary.h"
#include "platform/safari_standin/json_serialization.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using platform::Array;
using platform::Dictionary;
using platform::JSONSerialization;
using platform::Object;

constexpr const char* kProfile = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
constexpr std::size_t kMaximumMessageBytes = 4'194'304;

struct ProgramRun {
  int status = -1;
  std::vector<std::string> lines;
  std::string output;
};

std::string plist(const std::optional<std::string>& group, bool development) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string>com.ovra.app.safari-extension</string>\n";
  if (group) text += "\t<key>OvraSafariAppGroup</key>\n\t<string>" + *group + "</string>\n";
  text += "\t<key>OvraSafariDevelopment</key>\n\t" + std::string(development ? "<true/>" : "<false/>") + "\n";
  return text + "</dict>\n</plist>\n";
}

std::set<std::string> files(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

class SafariExtensionProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STRNE(OVRA_NSS_WRAPPER_LIBRARY, "")
        << "libnss-wrapper is missing: run scripts/install-deps.sh (deps/debian-packages.txt)";
    fs::create_directories(home);
    testing::writeFile(root / "passwd", "ovra-test:x:" + std::to_string(getuid()) + ":" + std::to_string(getgid()) +
                                            ":Ovra test:" + home.string() + ":/bin/sh\n");
    testing::writeFile(root / "group", "ovra-test:x:" + std::to_string(getgid()) + ":\n");
  }

  // A copy of the built extension bundle with an Info.plist of the test's choosing.
  fs::path installCopy(const std::optional<std::string>& group, bool development) {
    const fs::path appex = root / "Ovra.app/Contents/PlugIns/OvraSafariExtension.appex";
    fs::create_directories(appex / "Contents/MacOS");
    fs::copy_file(OVRA_SAFARI_EXTENSION_EXECUTABLE, appex / "Contents/MacOS/OvraSafariExtension",
                  fs::copy_options::overwrite_existing);
    testing::writeFile(appex / "Contents/Info.plist", plist(group, development));
    return appex / "Contents/MacOS/OvraSafariExtension";
  }

  // Runs `executable` with `input` on its standard input in the test's home.
  ProgramRun run(const fs::path& executable, const std::string& input) {
    testing::writeFile(root / "stdin", input);
    std::vector<std::string> environment = {
        "HOME=" + home.string(),
        "LD_PRELOAD=" + std::string(OVRA_NSS_WRAPPER_LIBRARY),
        "NSS_WRAPPER_PASSWD=" + (root / "passwd").string(),
        "NSS_WRAPPER_GROUP=" + (root / "group").string(),
        // A sanitizer runtime wants to come first; the preloaded library is harmless to it.
        "ASAN_OPTIONS=" + std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
            ":verify_asan_link_order=0",
    };
    testing::ChildProcess child({executable.string()}, {.environment = std::move(environment),
                                                        .inheritEnvironment = false,
                                                        .input = root / "stdin",
                                                        .output = root / "stdout",
                                                        .errors = root / "stderr"});
    const auto ended = child.wait();
    std::cerr << ended.errors;  // what the program had to say (a sanitizer's report, say) stays in the log
    ProgramRun result;
    result.status = ended.status;
    result.output = ended.output;
    std::size_t start = 0;
    for (std::size_t end; (end = result.output.find('\n', start)) != std::string::npos; start = end + 1) {
      result.lines.push_back(result.output.substr(start, end - start));
    }
    EXPECT_EQ(start, result.output.size()) << "output ends inside a line";
    return result;
  }

  // A state file dated now that mixes tab 7 of every given profile name.
  void writeFreshState(const fs::path& directory, const std::vector<std::string>& profileNames) {
    std::string mixes;
    for (const auto& name : profileNames) {
      if (!mixes.empty()) mixes += ',';
      mixes += "\"" + BrowserExtensionBridge::tabID(name, 7) + R"(":{"gain":0.5,"spatial":false,"x":1.5,"y":0,"z":0})";
    }
    stateDate_ = platform::now();
    testing::writeFile(directory / "mix.json",
                       R"({"date":)" + std::to_string(stateDate_) + R"(,"mixes":{)" + mixes + R"(},"commands":{}})");
  }

  // The answer to a request that reached the mailbox: active, with the mix of tab 7.  The
  // program runs on the wall clock, so this holds only while the state file is younger than
  // 6 seconds; should a loaded machine have taken longer, only the form of the answer is
  // checked (the mailbox files still show that the exchange ran).
  void expectExchangedAnswer(const std::string& reply, const std::string& what) const {
    if (platform::now() - stateDate_ < kSurelyFresh) {
      EXPECT_EQ(parsed(reply), response(true, true)) << what;
    } else {
      auto answer = parsed(reply);
      EXPECT_TRUE(answer == response(true, true) || answer == response(false, false)) << what << ": " << reply;
    }
  }

  static Object response(bool active, bool mixed) {
    Dictionary mixes;
    if (mixed) {
      mixes.set("7", Dictionary{{"gain", 0.5}, {"spatial", false}, {"x", 1.5}, {"y", 0}, {"z", 0}});
    }
    return Dictionary{
        {"message", Dictionary{{"version", 1}, {"active", active}, {"mixes", mixes}, {"commands", Dictionary{}}}}};
  }

  static Object parsed(const std::string& line) {
    auto object = JSONSerialization::JSONObjectWithData(line);
    return object ? *object : Object(line);  // a line that is no JSON object compares unequal
  }

  static std::string line(const std::string& message, const std::string& profile = "") {
    std::string userInfo = R"({"message":)" + message;
    if (!profile.empty()) userInfo += R"(,"profile":)" + profile;
    return R"({"items":[{"userInfo":)" + userInfo + "}}]}";
  }

  static constexpr double kSurelyFresh = 5;
  platform::Date stateDate_ = 0;
  testing::TemporaryDirectory root;
  fs::path home = root / "home";
  fs::path developmentMailbox = home / "Library/Application Support/com.ovra.app/Safari Development";
};

const std::string kReport =
    R"({"version":1,"tabs":[{"id":7,"playing":true,"url":"https://music.example/a","title":"A"}]})";
const std::string kUuid = std::string(R"({"$uuid":")") + kProfile + "\"}";

TEST_F(SafariExtensionProgram, BuiltBundleCarriesTheBuildSettings) {
  const fs::path executable = OVRA_SAFARI_EXTENSION_EXECUTABLE;
  EXPECT_EQ(executable.filename(), "OvraSafariExtension");
  const fs::path appex = executable.parent_path().parent_path().parent_path();
  EXPECT_EQ(appex.filename(), "OvraSafariExtension.appex");
  EXPECT_EQ(appex.parent_path().filename(), "PlugIns");
  EXPECT_EQ(appex.parent_path().parent_path().parent_path().filename(), "Ovra.app");

  auto info = platform::InfoDictionary::fromFile(appex / "Contents/Info.plist");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->string("CFBundleIdentifier"), "com.ovra.app.safari-extension");
  EXPECT_EQ(info->boolean("OvraSafariDevelopment"), OVRA_EXPECTED_SAFARI_DEVELOPMENT != 0);
  if (std::string(OVRA_EXPECTED_SAFARI_APP_GROUP).empty()) {
    EXPECT_FALSE(info->contains("OvraSafariAppGroup"));
  } else {
    EXPECT_EQ(info->string("OvraSafariAppGroup"), OVRA_EXPECTED_SAFARI_APP_GROUP);
  }

  // The built program runs in place.
  ProgramRun result = run(executable, R"({"items":[]})"
                                      "\n");
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(result.lines.size(), 1U);
  EXPECT_EQ(parsed(result.lines[0]), response(false, false));
}

TEST_F(SafariExtensionProgram, DevelopmentBuildExchangesInTheDevelopmentMailbox) {
  fs::create_directories(developmentMailbox);
  const fs::path program = installCopy(std::nullopt, true);
  writeFreshState(developmentMailbox, {kProfile, "default"});
  ProgramRun result = run(
      program, line(kReport, kUuid) + "\n" + line(kReport) + "\n" + line(kReport, std::string("\"") + kProfile + "\""));
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(result.lines.size(), 3U) << result.output;
  for (const auto& reply : result.lines) expectExchangedAnswer(reply, reply);
  EXPECT_EQ(files(developmentMailbox),
            (std::set<std::string>{"mix.json", "profile-default.json", std::string("profile-") + kProfile + ".json"}));
}

TEST_F(SafariExtensionProgram, ApplicationGroupContainerIsTheMailbox) {
  const std::string group = "group.com.ovra.tests";
  const fs::path container = home / "Library/Group Containers" / group;
  fs::create_directories(container);
  const fs::path program = installCopy(group, true);
  writeFreshState(container, {kProfile});
  ProgramRun result = run(program, line(kReport, kUuid) + "\n");
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(result.lines.size(), 1U) << result.output;
  expectExchangedAnswer(result.lines[0], "group");
  EXPECT_EQ(files(container), (std::set<std::string>{"mix.json", std::string("profile-") + kProfile + ".json"}));
  // The group wins over the development mailbox.
  EXPECT_FALSE(fs::exists(developmentMailbox));
}

TEST_F(SafariExtensionProgram, WithoutMailboxEveryAnswerIsInactive) {
  // Development build whose mailbox does not exist: storing fails, the exchange throws.
  ProgramRun development = run(installCopy(std::nullopt, true), line(kReport, kUuid) + "\n");
  ASSERT_EQ(development.lines.size(), 1U);
  EXPECT_EQ(parsed(development.lines[0]), response(false, false));
  EXPECT_FALSE(fs::exists(developmentMailbox));

  // Neither group nor development build: the Safari bridge has no mailbox.
  ProgramRun inert = run(installCopy(std::nullopt, false), line(kReport, kUuid) + "\n");
  ASSERT_EQ(inert.lines.size(), 1U);
  EXPECT_EQ(parsed(inert.lines[0]), response(false, false));
}

struct LineCase {
  const char* name;
  std::string line;
  std::string reply;  // empty: the inactive answer; "active": the active answer with the mix
};

TEST_F(SafariExtensionProgram, EveryRefusalIsReachableFromOutside) {
  fs::create_directories(developmentMailbox);

  auto padded = [](std::size_t bytes) {
    const std::string head = R"({"version":1,"tabs":[{"id":7,"playing":true,"url":"https://music.example/a","title":")";
    const std::string tail = "\"}]}";
    // Our serialiser writes each "/" as "\/": count the message as it will be serialised.
    const std::size_t base =
        JSONSerialization::dataWithJSONObject(*JSONSerialization::JSONObjectWithData(head + tail))->size();
    return head + std::string(bytes - base, 'a') + tail;
  };
  // First, while the state file is surely fresh: exactly four mebibytes are exchanged.
  const std::vector<LineCase> cases = {
      {"exactly four mebibytes", line(padded(kMaximumMessageBytes), kUuid), "active"},
      {"first element not an item", R"({"items":["text",{"userInfo":{"message":)" + kReport + "}}]}", ""},
      {"item without userInfo", R"({"items":[{},{"userInfo":{"message":)" + kReport + "}}]}", ""},
      {"no message", R"({"items":[{"userInfo":{"profile":)" + kUuid + "}}]}", ""},
      {"plain string", line(R"("hello")"), ""},
      {"number", line("42"), ""},
      {"UUID object", line(kUuid), ""},
      {"date object", line(R"({"$date":725760000})"), ""},
      {"data object", line(R"({"$data":"AAEC"})"), ""},
      {"NaN inside", line(R"({"version":1,"tabs":[],"x":{"$number":"nan"}})"), ""},
      {"integer key", line(R"({"$entries":[[1,"x"],["version",1],["tabs",[]]]})"), ""},
      {"cannot be serialised", line(R"({"version":1,"tabs":[],"t":{"$string":"/w=="}})"), ""},
      {"not a Report", line(R"({"version":1})"), ""},
      {"one byte over four mebibytes", line(padded(kMaximumMessageBytes + 1)), ""},
      {"malformed line", "not json", R"({"error":"malformed request"})"},
      {"empty line", "", R"({"error":"malformed request"})"},
      {"overlong line", std::string(16 * 1024 * 1024 + 1, ' '), R"({"error":"request line too long"})"},
      // The last line has no line feed and is still served.
      {"no input item", R"({"items":[]})", ""},
  };
  std::string input;
  for (const auto& c : cases) input += c.line + "\n";
  input.pop_back();

  const fs::path program = installCopy(std::nullopt, true);
  writeFreshState(developmentMailbox, {kProfile, "default"});
  ProgramRun result = run(program, input);
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(result.lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].reply.empty()) {
      EXPECT_EQ(parsed(result.lines[i]), response(false, false)) << cases[i].name;
    } else if (cases[i].reply == "active") {
      expectExchangedAnswer(result.lines[i], cases[i].name);
    } else {
      EXPECT_EQ(result.lines[i], cases[i].reply) << cases[i].name;
    }
  }
  // Only the four-mebibyte request reached the mailbox: a refused request without profile
  // would have left "profile-default.json".
  EXPECT_EQ(files(developmentMailbox),
            (std::set<std::string>{"mix.json", std::string("profile-") + kProfile + ".json"}));
}

}  // namespace
}  // namespace ovra
