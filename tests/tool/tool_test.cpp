/*
 * Runs the built ovra-bridge binary as a child process in a home directory made for each test, and
 * checks its exit status, its standard output and error, and the files it leaves behind. The
 * ToolTest fixture owns that home and a separate scratch folder for the child's input and error
 * streams. Its run and runWith methods start one ToolProcess, wait for it, and store a description
 * of the run in `last`, which the assertions print when they fail. The report, tab and state
 * helpers put profile reports into a browser's mailbox and read the state file back, so a test can
 * set up what the tool sees and then inspect what it wrote. Tests that change ownership need root:
 * some skip themselves, and others run only their root-free cases.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "bridge/browser_extension_bridge.h"
#include "bridge/inventory_row.h"
#include "bridge/json_coding.h"
#include "platform/abandoned_temporaries.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "tests/support/host_manifest_path.h"
#include "tests/support/lock_shapes.h"
#include "tests/support/mailbox_path.h"
#include "tests/support/modification_date.h"
#include "tests/support/temporary_directory.h"
#include "tests/tool/tool_process.h"

namespace ovra::testing {
namespace {

namespace fs = std::filesystem;
using Bridge = BrowserExtensionBridge;

// Builds a text that can be pasted back into a shell, with each argument in single quotes,
// followed by the status, stdout and stderr; for example {"tabs", "--json"} with status 0 starts
// "ovra-bridge 'tabs' '--json'" and then "status 0".
std::string describe(const std::vector<std::string>& arguments, const Result& result) {
  std::string text = "ovra-bridge";
  for (const auto& argument : arguments) text += " '" + argument + "'";
  return text + "\nstatus " + std::to_string(result.status) + "\nstdout:\n" + result.out + "stderr:\n" + result.err;
}

// Every test gets its own empty home and scratch folder. Both are removed with everything in them
// when the fixture goes, so no test sees files from another.
class ToolTest : public ::testing::Test {
 public:
  // A leaner form of runWith that can only change the user. With no user, the child runs as the
  // test's own user.
  Result run(const std::vector<std::string>& arguments, std::string_view input = {},
             std::optional<uid_t> user = std::nullopt) {
    return runWith({.user = user}, arguments, input);
  }
  // Blocks until the child exits. Each call overwrites `last`, so a failure message always
  // describes the latest run, even when the value being checked came from an earlier one.
  Result runWith(const Launch& launch, const std::vector<std::string>& arguments, std::string_view input = {}) {
    // Every run in a test shares the same scratch folder, so each run's stdin file replaces the
    // one before.
    ToolProcess process(home.path(), scratch.path(), arguments, input, launch);
    auto result = process.finish();
    last = describe(arguments, result);
    return result;
  }

  // Only builds the path below the test's home; nothing is created here. Registering the browser
  // is what makes the folder.
  fs::path mailbox(const std::string& bundleID) const { return mailboxBelow(home.path(), bundleID); }
  fs::path manifest(const std::string& nativeDirectory) const {
    return hostManifestBelow(home.path(), nativeDirectory);
  }

  // A report stored by the exchange `age` seconds ago, on the real clock the tool reads.
  void report(const std::string& bundleID, const std::string& profile, double age, std::vector<Bridge::Tab> tabs) {
    // The date is taken from the real clock, because the tool reads the real clock. An age of 0
    // makes a live profile; the tabs test uses 30 to make one that the tool lists only with
    // --idle.
    Bridge::Report stored;
    stored.date = platform::now() - age;
    stored.tabs = std::move(tabs);
    // The file name carries the profile, for example "profile-default.json", so each profile's
    // report lives in its own file in the mailbox.
    writeFile(mailbox(bundleID) / ("profile-" + profile + ".json"), bridge::encode(stored));
  }

  static Bridge::Tab tab(std::int64_t id, bool playing, const std::string& title) {
    Bridge::Tab result;
    result.id = id;
    result.playing = playing;
    result.title = title;
    result.url = "https://example.com/" + std::to_string(id);
    return result;
  }

  // Reads and decodes the whole state file on every call, so a loop that calls it again and again
  // sees each new write. Unlike the other test file's helper, it does not check first whether the
  // file exists.
  Bridge::State state(const std::string& bundleID) const {
    return bridge::decodeState(readFile(mailbox(bundleID) / "mix.json"));
  }

  TemporaryDirectory home;
  TemporaryDirectory scratch;  // the tool's standard input and error, kept out of its home
  // The description that describe made of the latest run, streamed into failure messages.
  std::string last;
};

// Each case is a command line the parser rejects before doing any work. Each must exit with status
// 2 and say something on standard error.
TEST_F(ToolTest, UsageErrorsExitWithStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"register"},
      {"register", "--all", "chrome"},
      {"tabs", "--browser", "Netscape"},
      {"links", "chrome-beta"},
      {"publish"},
      {"publish", "--browser", "chrome", "--every", "0"},
      {"play", "--browser", "chrome"},
      {"toggle", "extension-00000000000000000000000000000000"},
  };
  for (const auto& arguments : cases) {
    const auto result = run(arguments);
    EXPECT_EQ(result.status, 2) << last;
    EXPECT_FALSE(result.err.empty()) << last;
  }
  // "Tabs" differs from a real command only in case. It is still rejected by name, with the
  // command list, so command names are matched with case, unlike browser names.
  for (const char* name : {"frobnicate", "Tabs"}) {
    const auto result = run({name, "--json"});
    EXPECT_EQ(result.status, 2) << last;
    EXPECT_NE(result.err.find("unknown command \"" + std::string(name) + "\""), std::string::npos) << last;
    EXPECT_NE(result.err.find("  publish\n"), std::string::npos) << "the commands are listed\n" << last;
  }
  EXPECT_EQ(run({"help", "bogus"}).status, 2) << last;
  // Rejecting an unknown browser must list the valid names, both display names and bundle
  // identifiers.
  const auto unknown = run({"tabs", "--browser", "Netscape"});
  for (const char* name : {"Firefox", "org.mozilla.firefox", "Chrome for Testing", "com.apple.Safari"}) {
    EXPECT_NE(unknown.err.find(name), std::string::npos) << "the valid names are listed\n" << last;
  }
  // Asking for help is not a usage error, unlike "help bogus" above.
  EXPECT_EQ(run({"--help"}).status, 0);
}

TEST_F(ToolTest, HelpAndVersion) {
  const auto help = run({"help"});
  EXPECT_EQ(help.status, 0) << last;
  for (const char* name : {"tabs", "publish", "toggle", "doctor"})
    EXPECT_NE(help.out.find(name), std::string::npos) << last;

  const auto publish = run({"help", "publish"});
  EXPECT_EQ(publish.status, 0) << last;
  // The help for one command carries that command's details, here the limit on the size of its
  // input.
  EXPECT_NE(publish.out.find("at most 4 MiB"), std::string::npos) << last;

  const auto version = run({"--version"});
  EXPECT_EQ(version.status, 0) << last;
  // rfind with a start position of 0 only matches at the beginning, so this is a prefix check.
  EXPECT_EQ(version.out.rfind("ovra-bridge ", 0), 0u) << last;
}

// Each name, whether display name or bundle identifier and in any case, must resolve to its
// browser. The check is the address of that browser family's extensions page.
TEST_F(ToolTest, BrowsersAreNamedByNameOrBundleIdentifierInAnyCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"chrome", "chrome://extensions"},
      {"COM.BRAVE.BROWSER", "brave://extensions"},
      {"chrome FOR testing", "chrome://extensions"},
      {"org.mozilla.firefox", "about:debugging#/runtime/this-firefox"},
      {"Edge", "edge://extensions"},
  };
  for (const auto& [name, page] : cases) {
    const auto result = run({"links", name, "--json"});
    EXPECT_EQ(result.status, 0) << last;
    // Compact JSON is expected, with no spaces after the colons.
    EXPECT_NE(result.out.find("\"extensions\":\"" + page + "\""), std::string::npos) << last;
    // The development build offers no store page.
    EXPECT_NE(result.out.find("\"store\":null"), std::string::npos) << last;
  }
}

TEST_F(ToolTest, RegisterEveryBrowserThenDoctorIsClean) {
  // On an empty home the doctor exits 1 and gives the register command that would set things up.
  auto doctor = run({"doctor"});
  EXPECT_EQ(doctor.status, 1) << last;
  EXPECT_NE(doctor.out.find("no host manifest"), std::string::npos) << last;
  EXPECT_NE(doctor.out.find("ovra-bridge register \"Chrome\""), std::string::npos) << "the fix is given\n" << last;

  // Registering every browser writes one manifest into each native-messaging folder and prints
  // each path.
  const auto registered = run({"register", "--all"});
  ASSERT_EQ(registered.status, 0) << last;
  for (const char* directory :
       {"Mozilla/NativeMessagingHosts", "Google/Chrome/NativeMessagingHosts", "Microsoft Edge/NativeMessagingHosts",
        "Google/ChromeForTesting/NativeMessagingHosts"}) {
    EXPECT_TRUE(fs::exists(manifest(directory))) << directory;
    EXPECT_NE(registered.out.find(manifest(directory).string()), std::string::npos) << last;
  }
  // Masking with perms::all keeps only the permission bits, so this requires exactly 0700 on a
  // mailbox.
  EXPECT_EQ(fs::status(mailbox("com.brave.Browser")).permissions() & fs::perms::all, fs::perms::owner_all);

  doctor = run({"doctor"});
  EXPECT_EQ(doctor.status, 0) << last;
  EXPECT_NE(doctor.out.find("All is well"), std::string::npos) << last;
  // What it cannot see is said: a browser started with a data folder of its own looks there.
  EXPECT_NE(doctor.out.find("--user-data-dir=DIR"), std::string::npos) << last;

  const auto browsers = run({"browsers", "--json"});
  EXPECT_EQ(browsers.status, 0) << last;
  std::size_t count = 0;
  // Counts every occurrence by starting the next search one character after the last match.
  for (auto at = browsers.out.find("\"registered\":true"); at != std::string::npos;
       at = browsers.out.find("\"registered\":true", at + 1)) {
    ++count;
  }
  // The count is all registered browsers; the one browser that cannot be registered is still
  // listed.
  EXPECT_EQ(count, 7u) << last;
  EXPECT_NE(browsers.out.find("\"bundleID\":\"com.apple.Safari\""), std::string::npos) << last;
}

TEST_F(ToolTest, RegisteringSafariIsAnError) {
  // That browser is named correctly, so this is not a usage error (status 2) but a refusal with
  // status 1.
  const auto result = run({"register", "safari"});
  EXPECT_EQ(result.status, 1) << last;
  EXPECT_NE(result.err.find("Safari"), std::string::npos) << last;
}

// A name for the trace, the browser the doctor should single out, a way to break a fresh
// registration, and the problem text and suggested command the doctor must print.
struct Damage {
  const char* name;
  const char* browser;
  std::function<void(const ToolTest&)> apply;
  const char* problem;
  const char* fix;
};

TEST_F(ToolTest, DoctorNamesEachProblemWithItsFix) {
  // Throws when `from` is not found, so a case that failed to damage anything cannot pass
  // unnoticed.
  const auto rewrite = [](const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = readFile(file);
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + from + " in " + file.string());
    text.replace(at, from.size(), to);
    writeFile(file, text);
  };
  const Damage cases[] = {
      {"loose mailbox", "Edge",
       [](const ToolTest& t) {
         // Adds read and search for others, which shows as mode 0705.
         fs::permissions(t.mailbox("com.microsoft.edgemac"),
                         fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
       },
       "open to other users (mode 0705)", "chmod 700"},
      {"missing mailbox", "Vivaldi", [](const ToolTest& t) { fs::remove_all(t.mailbox("com.vivaldi.Vivaldi")); },
       "is missing", "ovra-bridge register \"Vivaldi\""},
      {"missing manifest", "Chromium",
       [](const ToolTest& t) { fs::remove(t.manifest("Chromium/NativeMessagingHosts")); }, "no host manifest",
       "ovra-bridge register \"Chromium\""},
      {"wrong host path", "Chrome",
       [&](const ToolTest& t) {
         rewrite(t.manifest("Google/Chrome/NativeMessagingHosts"), "/OvraBrowserHost", "/OtherHost");
       },
       "points to", "ovra-bridge register \"Chrome\""},
      {"wrong origin", "Brave",
       [&](const ToolTest& t) {
         // This case edits the manifest in the Google/Chrome folder but expects the doctor to
         // blame the Brave browser, so both browsers are read from that one manifest.
         rewrite(t.manifest("Google/Chrome/NativeMessagingHosts"), "chrome-extension://", "chrome-extension://x");
       },
       "does not allow the extension origin", "ovra-bridge register \"Brave\""},
      {"wrong add-on", "Firefox",
       [&](const ToolTest& t) { rewrite(t.manifest("Mozilla/NativeMessagingHosts"), "bridge@", "other@"); },
       "does not allow the add-on", "ovra-bridge register \"Firefox\""},
      {"wrong host name", "Firefox",
       [&](const ToolTest& t) {
         rewrite(t.manifest("Mozilla/NativeMessagingHosts"), "\"com.ovra.app\"", "\"com.ovra\"");
       },
       "does not name the host", "ovra-bridge register \"Firefox\""},
      {"not JSON", "Chrome for Testing",
       [](const ToolTest& t) { writeFile(t.manifest("Google/ChromeForTesting/NativeMessagingHosts"), "{\"name\":"); },
       "is not a JSON object", "ovra-bridge register \"Chrome for Testing\""},
  };
  // Removing the whole Library folder and registering again means each case starts from a clean
  // setup and damage never adds up across cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home / "Library");
    ASSERT_EQ(run({"register", "--all"}).status, 0) << last;
    c.apply(*this);
    const auto result = run({"doctor"});
    EXPECT_EQ(result.status, 1) << last;
    EXPECT_NE(result.out.find(c.problem), std::string::npos) << last;
    EXPECT_NE(result.out.find(c.fix), std::string::npos) << last;
    // Only the damaged browser is reported.
    const auto alone = run({"doctor", c.browser, "--json"});
    // Asking about one browser alone still exits 1 and marks it not ok.
    EXPECT_EQ(alone.status, 1) << last;
    EXPECT_NE(alone.out.find("\"ok\":false"), std::string::npos) << last;
  }
}

TEST_F(ToolTest, TabsListsLiveProfilesAndOnRequestIdleOnes) {
  ASSERT_EQ(run({"register", "chrome"}).status, 0) << last;
  auto result = run({"tabs"});
  // Status 3 means no profile has reported yet.
  EXPECT_EQ(result.status, 3) << last;
  EXPECT_NE(result.out.find("No browser profile has reported"), std::string::npos) << last;

  report("com.google.Chrome", "default", 0, {tab(1, true, "Music"), tab(2, false, "News")});
  // The second profile's report is 30 seconds old. It must be missing from the plain listing and
  // appear only with --idle.
  report("com.google.Chrome", "7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E", 30, {tab(5, true, "Old Radio")});

  result = run({"tabs", "--browser", "chrome"});
  EXPECT_EQ(result.status, 0) << last;
  EXPECT_NE(result.out.find(Bridge::tabID("default", 1)), std::string::npos) << last;
  EXPECT_NE(result.out.find("Music"), std::string::npos) << last;
  EXPECT_EQ(result.out.find("Old Radio"), std::string::npos) << last;

  result = run({"tabs", "--idle", "--json"});
  EXPECT_EQ(result.status, 0) << last;
  // The expected text fixes the key order: browser, id, profile, state.
  const std::string idle = "{\"browser\":\"com.google.Chrome\",\"id\":\"" +
                           Bridge::tabID("7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E", 5) +
                           "\",\"profile\":\"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E\",\"state\":\"idle\"";
  EXPECT_NE(result.out.find(idle), std::string::npos) << last;
  EXPECT_NE(result.out.find("\"title\":\"Old Radio\""), std::string::npos) << last;
  // The --idle listing still includes live tabs, even tab 2, which is not playing.
  EXPECT_NE(
      result.out.find("\"id\":\"" + Bridge::tabID("default", 2) + "\",\"profile\":\"default\",\"state\":\"live\""),
      std::string::npos)
      << last;
}

TEST_F(ToolTest, TabsAndCommandsSayHowFarTheExtensionControlsATab) {
  ASSERT_EQ(run({"register", "chrome"}).status, 0) << last;
  // Copies a playing tab and sets how far the extension controls it.
  auto routed = [](std::int64_t id, const std::string& title, const char* route) {
    auto result = tab(id, true, title);
    result.route = route;
    return result;
  };
  report("com.google.Chrome", "default", 0,
         {routed(1, "Mixable", "mixable"), routed(2, "Volume", "gain-only"), routed(3, "Speech", "uncontrolled")});
  const struct {
    std::int64_t id;
    const char* cell;
    bool warned;
  } cases[] = {{1, "yes  ", false}, {2, "yes, gain only", false}, {3, "yes, uncontrolled", true}};
  const auto table = run({"tabs", "--browser", "chrome"});
  ASSERT_EQ(table.status, 0) << last;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.id);
    const auto row = table.out.find(Bridge::tabID("default", item.id));
    ASSERT_NE(row, std::string::npos) << last;
    // Searches only the line of this tab's row, so a cell belonging to another row cannot satisfy
    // it.
    EXPECT_NE(table.out.substr(row, table.out.find('\n', row) - row).find(item.cell), std::string::npos) << last;
    const auto paused = run({"pause", "--browser", "chrome", Bridge::tabID("default", item.id)});
    ASSERT_EQ(paused.status, 0) << last;
    EXPECT_EQ(paused.out.rfind("Sent pause to tab ", 0), 0u) << last;
    EXPECT_EQ(paused.out.find("cannot reach") != std::string::npos, item.warned) << last;
  }
}

TEST_F(ToolTest, PublishThenPlayKeepsTheMixesBesideTheCommand) {
  ASSERT_EQ(run({"register", "chrome"}).status, 0) << last;
  report("com.google.Chrome", "default", 0, {tab(1, true, "Music"), tab(2, false, "News")});
  const std::string music = Bridge::tabID("default", 1);
  const std::string news = Bridge::tabID("default", 2);

  const fs::path mixes = home / "mixes.json";
  writeFile(mixes, "{\"" + music + "\":{\"gain\":0.5,\"spatial\":true,\"x\":1,\"y\":0,\"z\":-1}}");
  // The lowercase bundle identifier must still name the browser, and the mixes come from a file
  // given by path.
  auto result = run({"publish", "--browser", "com.google.chrome", mixes.string()});
  ASSERT_EQ(result.status, 0) << last;
  EXPECT_EQ(state("com.google.Chrome").mixes.at(music).gain, 0.5f);

  // A play command rewrites the state file. The mixes in force must survive next to the new
  // command.
  result = run({"play", "--browser", "chrome", news});
  ASSERT_EQ(result.status, 0) << last;
  auto written = state("com.google.Chrome");
  EXPECT_TRUE(written.commands.at(news).play);
  EXPECT_EQ(written.mixes.at(music).gain, 0.5f) << "the mixes in effect are carried over";

  // Toggle reads the reported state: tab 1 reported as playing, so it becomes a pause.
  result = run({"toggle", "--browser", "chrome", music});
  ASSERT_EQ(result.status, 0) << last;
  EXPECT_FALSE(state("com.google.Chrome").commands.at(music).play) << "a playing tab is paused";

  // Tab 3 is in no report, so the tool refuses to send to it.
  result = run({"pause", "--browser", "chrome", Bridge::tabID("default", 3)});
  EXPECT_EQ(result.status, 1) << last;
  EXPECT_NE(result.err.find("not in Chrome's inventory"), std::string::npos) << last;

  // From standard input, replacing the mixes.
  result = run({"publish", "--browser", "chrome"}, "{}");
  ASSERT_EQ(result.status, 0) << last;
  EXPECT_TRUE(state("com.google.Chrome").mixes.empty());
}

TEST_F(ToolTest, AWriteClearsOnlyTheStateTemporariesThatKilledWritersLeftLongAgo) {
  ASSERT_EQ(run({"register", "chrome"}).status, 0) << last;
  const fs::path box = mailbox("com.google.Chrome");
  // Three temporaries: an old one of the state file, a recent one of the state file, and an old
  // one of a profile report. Only the first may be removed.
  const fs::path abandoned = box / ".mix.json.tmp-OLD123";
  const fs::path recent = box / ".mix.json.tmp-NEW456";
  const fs::path anotherKind = box / ".profile-default.json.tmp-OLD789";
  for (const auto& file : {abandoned, recent, anotherKind}) writeFile(file, "{");
  // One minute past the age at which a temporary counts as abandoned, so the old files are past
  // the threshold.
  const double longAgo = platform::now() - platform::kAbandonedTemporaryAge - 60;
  setModificationDate(abandoned, longAgo);
  setModificationDate(anotherKind, longAgo);

  ASSERT_EQ(run({"publish", "--browser", "chrome"}, "{}").status, 0) << last;
  EXPECT_FALSE(fs::exists(abandoned)) << "a state temporary untouched for long belongs to a killed writer";
  EXPECT_TRUE(fs::exists(recent)) << "a live writer may still own a recent one";
  EXPECT_TRUE(fs::exists(anotherKind)) << "profile report temporaries are the host's to clear";
}

TEST_F(ToolTest, PublishRefusesBadInputAndMissingMailboxes) {
  ASSERT_EQ(run({"register", "chrome"}).status, 0) << last;
  const std::pair<const char*, const char*> inputs[] = {
      {"[1]", "not a JSON object"},
      {"{\"a\":{\"gain\":1}}", "not a JSON object of tab identifiers to mixes"},
      {"{\"a\":", "not a JSON object"},
  };
  for (const auto& [input, message] : inputs) {
    const auto result = run({"publish", "--browser", "chrome"}, input);
    EXPECT_EQ(result.status, 1) << last;
    EXPECT_NE(result.err.find(message), std::string::npos) << last;
  }
  // A rejected input must not produce a state file.
  EXPECT_FALSE(fs::exists(mailbox("com.google.Chrome") / "mix.json"));

  // This browser was never registered, so its mailbox is missing and the error gives the register
  // command for it.
  const auto unregistered = run({"publish", "--browser", "edge"}, "{}");
  EXPECT_EQ(unregistered.status, 1) << last;
  EXPECT_NE(unregistered.err.find("ovra-bridge register \"Edge\""), std::string::npos) << last;
  // A mixes file path that does not exist fails with status 1.
  EXPECT_EQ(run({"publish", "--browser", "chrome", (home / "absent.json").string()}).status, 1) << last;
}

TEST_F(ToolTest, PublishEveryStopsCleanlyWhenInterrupted) {
  ASSERT_EQ(run({"register", "chrome"}).status, 0) << last;
  for (int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(number));
    // Publishes every 0.05 seconds and keeps running until a signal arrives.
    ToolProcess process(home.path(), scratch.path(),
                        {"publish", "--browser", "chrome", "--every", "0.05", "--keep-alive"}, "{}");
    // Waits for the line announcing the loop, so the signal reaches a running loop and not a
    // starting process.
    process.readUntil("until interrupted");
    process.signal(number);
    const auto result = process.finish();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // Both signals must end the run with status 0 and a closing line, not a failure.
    EXPECT_NE(result.out.find("Stopped."), std::string::npos) << result.out << result.err;
  }
}

TEST_F(ToolTest, TabsTellsNoReportApartFromNoTabs) {
  ASSERT_EQ(run({"register", "chrome"}).status, 0) << last;
  auto result = run({"tabs", "--browser", "chrome", "--json"});
  // No report at all and a report without tabs both print an empty array. Only the status tells
  // them apart: 3 here, 0 below.
  EXPECT_EQ(result.status, 3) << "no profile reports\n" << last;
  EXPECT_EQ(result.out, "[]\n") << last;

  report("com.google.Chrome", "default", 0, {});
  result = run({"tabs", "--browser", "chrome", "--json"});
  EXPECT_EQ(result.status, 0) << "a profile reports no tabs\n" << last;
  EXPECT_EQ(result.out, "[]\n") << last;
  result = run({"tabs", "--browser", "chrome"});
  EXPECT_EQ(result.status, 0) << last;
  // The table form says in words that profiles report but have no tabs.
  EXPECT_NE(result.out.find("Chrome: profiles are reporting, without tabs."), std::string::npos) << last;
}

// The rows go out in pieces of some kilobytes; what arrives is one array of every row, none cut
// or repeated at a piece's edge, in the library's row form.
TEST_F(ToolTest, TabsJsonOfManyTabsIsOneWholeArrayOfTheLibrarysRows) {
  ASSERT_EQ(run({"register", "chrome"}).status, 0) << last;
  // 3 profiles of 150 tabs each make 450 rows. The titles hold quotes and a non-ASCII dash so the
  // rows need escaping.
  constexpr int kProfiles = 3;
  constexpr int kTabs = 150;
  std::string expected = "[";
  for (int p = 0; p < kProfiles; ++p) {
    std::vector<Bridge::Tab> tabs;
    for (int t = 0; t < kTabs; ++t)
      tabs.push_back(tab(t, t % 2 == 0, "Page \"" + std::to_string(t) + "\" \u2014 title"));
    const std::string profile = "profile" + std::to_string(p);
    report("com.google.Chrome", profile, 0, tabs);
  }
  const auto result = run({"tabs", "--browser", "chrome", "--json"});
  ASSERT_EQ(result.status, 0) << last;
  // The expected text comes from the library's own inventory and row writer, so the tool must
  // match the library's order and form byte for byte.
  const auto bridge = std::make_unique<Bridge>(mailbox("com.google.Chrome"));
  const auto entries = bridge->inventory(false);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), std::size_t{kProfiles * kTabs});
  for (const auto& entry : *entries) {
    // A comma goes before every row but the first; `expected` holds only "[" until then.
    if (expected.size() > 1) expected += ',';
    appendInventoryRow(expected, "com.google.Chrome", entry);
  }
  expected += "]\n";
  // More than 48 KiB, so the output must have been sent in several pieces and joined without any
  // row being cut or repeated.
  ASSERT_GT(expected.size(), std::size_t{3 * 16 * 1024}) << "the listing spans several pieces";
  EXPECT_EQ(result.out, expected);
}

TEST_F(ToolTest, PageTextReachesTheTerminalEscaped) {
  ASSERT_EQ(run({"register", "chrome"}).status, 0) << last;
  // The title holds a newline, a title-setting escape sequence, BEL, a clear-screen sequence, a
  // carriage return, an 8-bit control introducer and DEL. The URL holds a blink sequence.
  Bridge::Tab hostile = tab(1, true, "Song\nFAKE ROW\x1b]0;owned\x07\x1b[2J\r\u009b31m\x7f");
  hostile.url = "https://example.com/\x1b[5m";
  report("com.google.Chrome", "default", 0, {hostile});

  const auto table = run({"tabs", "--browser", "chrome"});
  ASSERT_EQ(table.status, 0) << last;
  const std::string_view raw[] = {"\x1b", "\x07", "\r", "\u009b", "\x7f"};
  // None of these bytes may reach the terminal as they are.
  for (const auto control : raw) EXPECT_EQ(table.out.find(control), std::string::npos) << last;
  // Exactly two newlines: the header and one row. The newline inside the title must not start a
  // second row.
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 2) << "a header and one row\n" << last;
  // Each control character is shown as its backslash escape, so the text can still be read.
  EXPECT_NE(table.out.find("Song\\nFAKE ROW\\x1b]0;owned\\x07\\x1b[2J\\r\\u009b31m\\x7f"), std::string::npos) << last;
  EXPECT_NE(table.out.find("https://example.com/\\x1b[5m"), std::string::npos) << last;

  const auto sent = run({"pause", "--browser", "chrome", Bridge::tabID("default", 1)});
  ASSERT_EQ(sent.status, 0) << last;
  // The pause confirmation repeats the tab's text and must escape it the same way.
  for (const auto control : raw) EXPECT_EQ(sent.out.find(control), std::string::npos) << last;

  const auto json = run({"tabs", "--browser", "chrome", "--json"});
  ASSERT_EQ(json.status, 0) << last;
  // JSON output is not escaped for the terminal; it carries the text exactly as the library
  // encodes it.
  EXPECT_NE(json.out.find(bridge::encode(hostile)), std::string::npos) << "JSON carries the text as it is\n" << last;
}

// A user other than the test's, with no entry in the user database, for what root alone can
// show: permissions that hold, and a process whose account names no home.
constexpr uid_t kStranger = 54321;

TEST_F(ToolTest, FailedWritesSayWhatTheSystemSaid) {
  ASSERT_EQ(run({"register", "chrome"}).status, 0) << last;
  report("com.google.Chrome", "default", 0, {tab(1, true, "Music")});
  const fs::path box = mailbox("com.google.Chrome");
  const std::string pause[] = {"pause", "--browser", "chrome", Bridge::tabID("default", 1)};

  // A folder at the state file's path makes the final write fail with "is a directory", for both
  // publish and pause.
  fs::create_directory(box / "mix.json");
  for (const auto& arguments : {std::vector<std::string>{"publish", "--browser", "chrome"},
                                std::vector<std::string>(std::begin(pause), std::end(pause))}) {
    const auto result = run(arguments, "{}");
    EXPECT_EQ(result.status, 1) << last;
    // The error names the file and the system's own message for that error code.
    EXPECT_NE(result.err.find("could not write \"" + (box / "mix.json").string() +
                              "\": " + std::make_error_code(std::errc::is_a_directory).message()),
              std::string::npos)
        << last;
  }
  fs::remove(box / "mix.json");

  // Root passes any permission: the read-only mailbox is then shown to a user of its own.
  std::optional<uid_t> user;
  // Root passes permission checks. So the whole home is handed to the stranger, and the run
  // happens as that user, for the read-only mailbox to matter.
  if (::geteuid() == 0) {
    user = kStranger;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
      // lchown changes links themselves rather than what they point to.
      ASSERT_EQ(::lchown(entry.path().c_str(), kStranger, kStranger), 0);
    }
    ASSERT_EQ(::chown(home.path().c_str(), kStranger, kStranger), 0);
  }
  // Leaves the mailbox readable and searchable but not writable. It is restored right after the
  // run, before any check, so the mailbox can still be emptied when the home is removed.
  fs::permissions(box, fs::perms::owner_read | fs::perms::owner_exec);
  const auto result = run({"publish", "--browser", "chrome"}, "{}", user);
  fs::permissions(box, fs::perms::owner_all);
  EXPECT_EQ(result.status, 1) << last;
  EXPECT_NE(result.err.find("could not write \"" + (box / "mix.json").string() +
                            "\": " + std::make_error_code(std::errc::permission_denied).message()),
            std::string::npos)
      << last;
  // A refused write leaves no state file behind, not even a partial one.
  EXPECT_FALSE(fs::exists(box / "mix.json"));
}

TEST_F(ToolTest, ALockFileThatCannotServeIsNamedByEveryWriteAndByTheDoctor) {
  ASSERT_EQ(run({"register", "chrome"}).status, 0) << last;
  report("com.google.Chrome", "default", 0, {tab(1, true, "Music")});
  const fs::path box = mailbox("com.google.Chrome");
  const fs::path lock = box / ".mix.json.lock";
  const std::vector<std::string> pause = {"pause", "--browser", "chrome", Bridge::tabID("default", 1)};
  // Writes a valid state first, so each refused write below can be compared with it.
  ASSERT_EQ(run({"publish", "--browser", "chrome"}, "{}").status, 0) << last;
  const std::string written = readFile(box / "mix.json");
  for (const auto& shape : refusedLockShapes()) {
    SCOPED_TRACE(shape.name);
    // Clears the previous shape's lock and its link target before the next shape is placed.
    fs::remove_all(lock);
    fs::remove(box / kLinkTarget);
    const PlacedLockShape placed(lock);
    if (!shape.place(lock)) continue;  // needs root; the platform's test says so
    // The lock's path in quotes is how every message names it. The suggested command ends with
    // that same quoted path.
    const std::string named = "the lock \"" + lock.string() + "\" ";
    const std::string fix = shape.fix + "\"" + lock.string() + "\"";

    for (const auto& arguments : {pause, std::vector<std::string>{"publish", "--browser", "chrome"}}) {
      // The input is a real mix, so a publish would change the file if the lock let it through.
      const auto result = run(arguments, "{\"" + Bridge::tabID("default", 1) +
                                             "\":{\"gain\":0.5,\"spatial\":false,\"x\":0,\"y\":0,\"z\":0}}");
      EXPECT_EQ(result.status, 1) << last;
      EXPECT_NE(result.err.find("could not write \"" + (box / "mix.json").string() + "\": " + named), std::string::npos)
          << last;
      EXPECT_NE(result.err.find(shape.says), std::string::npos) << last;
      EXPECT_NE(result.err.find(fix), std::string::npos) << last;
      // The state file must still match the earlier write byte for byte.
      EXPECT_EQ(readFile(box / "mix.json"), written) << "the state file is left whole";
    }
    const auto doctor = run({"doctor", "chrome"});
    EXPECT_EQ(doctor.status, 1) << last;
    EXPECT_NE(doctor.out.find(named), std::string::npos) << last;
    EXPECT_NE(doctor.out.find(shape.says), std::string::npos) << last;
    // The doctor names the same problem and prints the same suggested command after "fix: ".
    EXPECT_NE(doctor.out.find("fix: " + fix), std::string::npos) << last;
    EXPECT_EQ(doctor.out.find("All is well"), std::string::npos) << last;
  }
  // The fix given is all it takes.
  fs::remove_all(lock);
  EXPECT_EQ(run({"doctor", "chrome"}).status, 0) << last;
  EXPECT_EQ(run(pause).status, 0) << last;
}

// Takes the tool's own patience, a few seconds: the one road a user walks into after Ctrl-Z.
TEST_F(ToolTest, PauseGivesUpOnALockNeverLetGoAndNamesItsHolder) {
  ASSERT_EQ(run({"register", "chrome"}).status, 0) << last;
  report("com.google.Chrome", "default", 0, {tab(1, true, "Music")});
  const fs::path lock = mailbox("com.google.Chrome") / ".mix.json.lock";
  // The test process holds the lock and never lets it go, so the tool can only wait and then give
  // up.
  const auto held = platform::FileLock::exclusive(lock, 0600, {});
  const auto result = run({"pause", "--browser", "chrome", Bridge::tabID("default", 1)});
  const std::string holder = "process " + std::to_string(::getpid());
  EXPECT_EQ(result.status, 1) << last;
  const std::string waiting = "waiting for the lock \"" + lock.string() + "\", held by " + holder;
  const auto first = result.err.find(waiting);
  EXPECT_NE(first, std::string::npos) << last;
  // Searching again after the first match must find nothing: the waiting message is printed once,
  // however long the tool waits.
  EXPECT_EQ(result.err.find(waiting, first + 1), std::string::npos) << "said once\n" << last;
  // Once it gives up, the tool names the holder by process id again.
  EXPECT_NE(result.err.find("the lock \"" + lock.string() + "\" is still held by " + holder), std::string::npos)
      << last;
  // The message suggests resuming the holder, since the case the tool expects is a holder stopped
  // in a terminal.
  EXPECT_NE(result.err.find("kill -CONT " + std::to_string(::getpid())), std::string::npos) << last;
  // Giving up writes nothing.
  EXPECT_FALSE(fs::exists(mailbox("com.google.Chrome") / "mix.json"));
}

TEST_F(ToolTest, SafariWithoutAHomeNamesTheSetupProblem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a user without a home in the user database, which only root can be";
  // The home is the stranger's, so the run can read it. The stranger has no entry in the user
  // database, and that is the lookup this browser's mailbox depends on, as the expected message
  // shows.
  ASSERT_EQ(::chown(home.path().c_str(), kStranger, kStranger), 0);
  for (const auto& arguments : {std::vector<std::string>{"tabs", "--browser", "safari"},
                                std::vector<std::string>{"publish", "--browser", "safari"}}) {
    const auto result = run(arguments, "{}", kStranger);
    EXPECT_EQ(result.status, 1) << last;
    EXPECT_NE(result.err.find("the user database names no home directory"), std::string::npos) << last;
  }
}

// lstat reports a link's own mode rather than its target's, and the mask keeps the permission,
// setuid, setgid and sticky bits. If lstat fails the result is 0, which the checks read as no bits
// at all.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// An ASSERT inside a void helper only leaves the helper; the calling test goes on after the
// failure is recorded.
void changeMode(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

// Gives the entry itself, not what a link points to, to the stranger. This works only as root.
void giveAway(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), kStranger, kStranger), 0) << path; }

// Under a umask of 000 a folder made with the default mode is open to everyone, and whoever may
// write a manifest's folder chooses the program the browser starts as the user.
TEST_F(ToolTest, RegisterUnderAUmaskOf000LeavesNothingOthersMayWrite) {
  // The child runs with a umask of 0, so it must set every mode itself instead of relying on the
  // umask.
  ASSERT_EQ(runWith({.umask = 0}, {"register", "--all"}).status, 0) << last;
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    SCOPED_TRACE(entry.path());
    // Mask 022 checks group and others' write bits on every file and folder the registration made.
    EXPECT_EQ(modeOf(entry.path()) & 022, 0u);
    if (entry.is_directory()) {
      // Folders must be exactly 0700, not merely free of write bits for others.
      EXPECT_EQ(modeOf(entry.path()), 0700u);
    }
  }
  EXPECT_EQ(run({"doctor"}).status, 0) << last;
}

// Every folder from the home down to a manifest, and the manifest itself: another user who may
// write one of them may replace the manifest, and so choose the program the browser starts.
TEST_F(ToolTest, DoctorNamesEveryFolderFromTheHomeToAManifestThatOthersMayWrite) {
  ASSERT_EQ(run({"register", "--all"}).status, 0) << last;
  const fs::path file = manifest("Google/Chrome/NativeMessagingHosts");
  std::vector<fs::path> onTheWay;
  // Walks up from the manifest file and stops at the home's parent, so the list holds the file,
  // each folder above it, and the home itself.
  for (fs::path path = file; path != home.path().parent_path(); path = path.parent_path()) onTheWay.push_back(path);
  struct Mode {
    mode_t folder;
    mode_t file;
    const char* label;
  };
  for (const auto& path : onTheWay) {
    // Each entry is made writable first by everyone and then by its group only. Either must be
    // reported.
    for (const Mode mode : {Mode{0777, 0666, "all"}, Mode{0770, 0660, "its group"}}) {
      const mode_t loose = path == file ? mode.file : mode.folder;
      SCOPED_TRACE(path.string() + " writable by " + mode.label);
      // The mode is saved and put back after both runs, so each path is tested on its own and
      // later paths see a sound setup.
      const mode_t before = modeOf(path);
      changeMode(path, loose);
      const auto doctor = run({"doctor", "chrome"});
      const auto registered = run({"register", "chrome"});
      changeMode(path, before);
      char shown[8];
      // Four octal digits with a leading zero: 0777 is shown as "0777", and 0660 as "0660".
      std::snprintf(shown, sizeof shown, "%04o", loose);
      const std::string problem =
          "\"" + path.string() + "\" may be written by other users (mode " + std::string(shown) + ")";
      EXPECT_EQ(doctor.status, 1) << last;
      EXPECT_NE(doctor.out.find(problem), std::string::npos) << doctor.out;
      EXPECT_NE(doctor.out.find("fix: run: chmod go-w \"" + path.string()), std::string::npos) << doctor.out;
      // Registration checks the same path and refuses to write into it.
      EXPECT_EQ(registered.status, 1) << "registration refuses to write there";
      EXPECT_NE(registered.err.find(problem), std::string::npos) << registered.err;
    }
  }
  if (::geteuid() != 0) return;  // only root can give a folder away
  giveAway(file.parent_path());
  const auto doctor = run({"doctor", "chrome"});
  EXPECT_EQ(doctor.status, 1) << last;
  // The doctor also reports a folder owned by another user, naming that user's id.
  EXPECT_NE(doctor.out.find("\"" + file.parent_path().string() + "\" belongs to another user (user id 54321)"),
            std::string::npos)
      << last;
}

// The other user moves the mailboxes aside and plants their own, with a report of a tab of theirs;
// or can write a folder above them.  Nothing the user runs takes such a mailbox for theirs.
TEST_F(ToolTest, AMailboxAnotherUserCouldSwapIsRefusedByEveryCommand) {
  // arrange sets up the case and returns the entry the tool must name. Cases that need root are
  // skipped for other users.
  struct Case {
    const char* name;
    std::function<fs::path(ToolTest&)> arrange;  // returns the entry at fault
    bool needsRoot = false;
  };
  TemporaryDirectory elsewhere;
  // Creates a mailbox with a report of one playing tab titled "Planted". That title must never
  // show up in any output.
  const auto plant = [](const fs::path& mailbox) {
    Bridge::Report planted;
    planted.date = platform::now();
    planted.tabs = {tab(1, true, "Planted")};
    fs::create_directories(mailbox);
    writeFile(mailbox / "profile-default.json", bridge::encode(planted));
  };
  const Case cases[] = {
      {"the application's folder writable by all",
       [](ToolTest& t) {
         // Two levels above the mailbox: the application's folder that holds the mailboxes'
         // folder.
         const fs::path folder = t.mailbox("com.google.Chrome").parent_path().parent_path();
         changeMode(folder, 0777);
         return folder;
       }},
      {"the mailboxes' folder writable by its group",
       [](ToolTest& t) {
         const fs::path folder = t.mailbox("com.google.Chrome").parent_path();
         changeMode(folder, 0770);
         return folder;
       }},
      {"the mailboxes moved aside for a link into another user's folder",
       [&](ToolTest& t) {
         const fs::path mailboxes = t.mailbox("com.google.Chrome").parent_path();
         const fs::path theirs = elsewhere / "theirs";
         // Builds the other user's mailbox in a folder outside the home and gives it, its mailbox
         // and its report to the stranger.
         plant(theirs / "com.google.Chrome");
         for (const auto& entry :
              {theirs, theirs / "com.google.Chrome", theirs / "com.google.Chrome/profile-default.json"})
           giveAway(entry);
         // The real mailboxes are renamed rather than deleted. A link to the stranger's folder
         // takes their place.
         fs::rename(mailboxes, mailboxes.string() + ".moved");
         fs::create_directory_symlink(theirs, mailboxes);
         return theirs;
       },
       true},
      // Once told as "does not exist; run register".
      {"the mailbox owned by another user",
       [&](ToolTest& t) {
         plant(t.mailbox("com.google.Chrome"));
         giveAway(t.mailbox("com.google.Chrome"));
         return t.mailbox("com.google.Chrome");
       },
       true},
  };
  const std::string tabID = Bridge::tabID("default", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    fs::remove_all(home / "Library");
    fs::remove_all(elsewhere / "theirs");
    ASSERT_EQ(run({"register", "chrome"}).status, 0) << last;
    // canonical resolves the link, so the expected name is the real folder the tool finds at the
    // end of the path.
    const fs::path entry = fs::canonical(c.arrange(*this));
    const std::string refusal = "Chrome's mailbox cannot be trusted: \"" + entry.string() + "\"";

    // Every command that reads or writes the mailbox must refuse it, with status 1, and show none
    // of the planted tabs.
    for (const auto& arguments : {std::vector<std::string>{"pause", "--browser", "chrome", tabID},
                                  std::vector<std::string>{"publish", "--browser", "chrome"},
                                  std::vector<std::string>{"tabs", "--browser", "chrome"}}) {
      const auto result = run(arguments, "{}");
      EXPECT_EQ(result.status, 1) << last;
      EXPECT_NE(result.err.find(refusal), std::string::npos) << last;
      EXPECT_EQ(result.out.find("Planted"), std::string::npos) << last;
    }
    // A listing of all browsers still reports the refusal on standard error and still leaves the
    // planted tab out.
    const auto all = run({"tabs"});
    EXPECT_EQ(all.out.find("Planted"), std::string::npos) << last;
    EXPECT_NE(all.err.find(refusal), std::string::npos) << last;
    // Two paths are checked because the entry at fault is either the mailbox itself or a folder
    // above it.
    EXPECT_FALSE(fs::exists(entry / "mix.json")) << "nothing written into it";
    EXPECT_FALSE(fs::exists(entry / "com.google.Chrome/mix.json")) << "nothing written into it";

    const auto doctor = run({"doctor", "chrome"});
    EXPECT_EQ(doctor.status, 1) << last;
    EXPECT_NE(doctor.out.find("\"" + entry.string() + "\""), std::string::npos) << last;
    EXPECT_NE(doctor.out.find("the host refuses it"), std::string::npos) << last;
    // Registering again does not take over a mailbox refused this way.
    EXPECT_EQ(run({"register", "chrome"}).status, 1) << last;
  }
}

// Where registration would fail, the doctor's fix is what removes the cause, not `register`
// again; and registration's own failure names the folder and the system's reason.
TEST_F(ToolTest, TheDoctorsFixMakesRegistrationWork) {
  // For each obstacle: the doctor's expected advice, a step that applies that advice, and the
  // system's message when registration fails. `failing` is the folder registration tries to
  // create, which is the obstacle itself by default. `user` runs the tool as someone else.
  struct Case {
    const char* name;
    std::function<fs::path(ToolTest&)> arrange;  // returns what stands in the way
    std::function<std::string(const fs::path&)> fix;
    std::function<void(const fs::path&)> applyFix;
    std::string systemReason;
    std::function<fs::path(const fs::path&)> failing = [](const fs::path& blocking) { return blocking; };
    std::optional<uid_t> user;
  };
  const auto remove = [](const fs::path& path) { fs::remove(path); };
  // Replaces the path with a link to a target that does not exist. The link fills the name, so the
  // folder cannot be created there.
  const auto danglingLink = [](const fs::path& path, const fs::path& target) {
    fs::remove_all(path);
    fs::create_directory_symlink(target, path);
    return path;
  };
  std::vector<Case> cases = {
      {"a mailbox that is a link to nowhere",
       [&](ToolTest& t) { return danglingLink(t.mailbox("com.google.Chrome"), t.home / "gone"); },
       [](const fs::path& link) { return "remove the link (rm \"" + link.string() + "\")"; }, remove,
       std::make_error_code(std::errc::file_exists).message()},
      {"a manifest folder that is a link to nowhere",
       [&](ToolTest& t) {
         return danglingLink(t.manifest("Google/Chrome/NativeMessagingHosts").parent_path(), t.home / "gone");
       },
       [](const fs::path& link) { return "remove the link (rm \"" + link.string() + "\")"; }, remove,
       std::make_error_code(std::errc::file_exists).message()},
      {"a file in place of the mailboxes' folder",
       [](ToolTest& t) {
         const fs::path folder = t.mailbox("com.google.Chrome").parent_path();
         fs::remove_all(folder);
         // An empty file in place of the folder makes creating the mailbox below it fail with "not
         // a directory".
         writeFile(folder, "");
         return folder;
       },
       [](const fs::path& file) { return "\"" + file.string() + "\" is a file, not a folder"; }, remove,
       std::make_error_code(std::errc::not_a_directory).message()},
  };
  if (::geteuid() == 0) {
    // What `sudo ovra-bridge register` leaves behind: a folder of root's in the user's home.
    cases.push_back(
        {"a folder of root's above the mailboxes",
         [](ToolTest& t) {
           const fs::path folder = t.mailbox("com.google.Chrome").parent_path().parent_path();
           fs::remove_all(folder);
           // Everything in the home goes to the stranger first. The folder made afterwards belongs
           // to root, the state that registering with sudo leaves behind.
           for (const auto& entry : fs::recursive_directory_iterator(t.home.path())) giveAway(entry.path());
           giveAway(t.home.path());
           fs::create_directory(folder);
           return folder;
         },
         [](const fs::path& folder) { return "run: sudo chown -R \"$(id -un)\" \"" + folder.string() + "\""; },
         [](const fs::path& folder) { giveAway(folder); }, std::make_error_code(std::errc::permission_denied).message(),
         [](const fs::path& folder) { return folder / "Browser Extensions"; }, kStranger});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home / "Library");
    ::chown(home.path().c_str(), 0, 0);
    ASSERT_EQ(run({"register", "chrome"}).status, 0) << last;
    const fs::path blocking = c.arrange(*this);

    // The doctor and the registrations run as the case's user: the stranger in the root case,
    // otherwise the test's own user.
    const auto doctor = runWith({.user = c.user}, {"doctor", "chrome"});
    EXPECT_EQ(doctor.status, 1) << last;
    EXPECT_NE(doctor.out.find("\"" + blocking.string() + "\""), std::string::npos) << last;
    EXPECT_NE(doctor.out.find(c.fix(blocking)), std::string::npos) << last;

    const auto refused = runWith({.user = c.user}, {"register", "chrome"});
    EXPECT_EQ(refused.status, 1) << last;
    EXPECT_NE(
        refused.err.find("could not create the folder \"" + c.failing(blocking).string() + "\": " + c.systemReason),
        std::string::npos)
        << last;

    // After the doctor's advice is applied, registration succeeds and the doctor is clean, which
    // shows the advice is enough.
    c.applyFix(blocking);
    EXPECT_EQ(runWith({.user = c.user}, {"register", "chrome"}).status, 0) << last;
    EXPECT_EQ(runWith({.user = c.user}, {"doctor", "chrome"}).status, 0) << last;
  }
}

// A relative HOME would put every file below whatever folder the tool was started in, and the
// browser, started elsewhere, would look elsewhere.
TEST_F(ToolTest, ARelativeHomeIsRefusedAndNothingLandsInTheCurrentFolder) {
  for (const auto& arguments : {std::vector<std::string>{"register", "--all"}, std::vector<std::string>{"doctor"}}) {
    // The working folder is the scratch folder, so anything created relative to HOME would appear
    // below it.
    const auto result = runWith({.home = "relative/home", .directory = scratch.path()}, arguments);
    EXPECT_EQ(result.status, 1) << last;
    EXPECT_NE((result.out + result.err).find("HOME is \"relative/home\", not an absolute path"), std::string::npos)
        << last;
  }
  EXPECT_FALSE(fs::exists(scratch / "relative")) << "nothing below the current folder";
}

// Runs of the tool at the same time: every run that says it sent a command has its command in
// the state file while the command is fresh, whoever wrote last; the publisher's mixes stay.
// On a slow machine the runs may take longer than a command's life, so each reading of the file
// is judged only for the runs that had started less than a life before it: their commands were
// written after they started, so they must still be there; older ones may have expired.
TEST_F(ToolTest, ParallelRunsKeepEveryAcceptedCommand) {
  // 48 pause runs, one per tab, start at once next to a running publisher.
  constexpr int kTabs = 48;
  ASSERT_EQ(run({"register", "chrome"}).status, 0) << last;
  std::vector<Bridge::Tab> tabs;
  for (int i = 1; i <= kTabs; ++i) tabs.push_back(tab(i, true, "Tab " + std::to_string(i)));
  report("com.google.Chrome", "default", 0, tabs);
  const std::string mixed = Bridge::tabID("default", 1);

  TemporaryDirectory publisherScratch;
  // Without --keep-alive, the publisher writes at every 0.01-second tick. Its mix for tab 1 must
  // appear in every state it writes.
  ToolProcess publisher(home.path(), publisherScratch.path(), {"publish", "--browser", "chrome", "--every", "0.01"},
                        "{\"" + mixed + "\":{\"gain\":0.25,\"spatial\":false,\"x\":0,\"y\":0,\"z\":0}}");
  // The pauses start only once the publisher's loop is running.
  publisher.readUntil("until interrupted");

  std::vector<std::unique_ptr<TemporaryDirectory>> scratches;
  std::vector<std::unique_ptr<ToolProcess>> runs;
  std::vector<platform::Date> started;
  // Each start date is taken before its process starts, so it is never later than the moment its
  // command was made.
  for (int i = 1; i <= kTabs; ++i) {
    scratches.push_back(std::make_unique<TemporaryDirectory>());
    started.push_back(platform::now());
    runs.push_back(std::make_unique<ToolProcess>(
        home.path(), scratches.back()->path(),
        std::vector<std::string>{"pause", "--browser", "chrome", Bridge::tabID("default", i)}, ""));
  }

  // Reads the file and checks every finished run whose command must still be fresh in it.
  std::size_t judged = 0;
  // `finished` counts the runs whose exit has been seen. Since runs are finished in order, these
  // are runs 0 up to finished - 1.
  auto judge = [&](std::size_t finished, bool publisherWroteLast) {
    const Bridge::State written = state("com.google.Chrome");
    const platform::Date readAt = platform::now();
    for (std::size_t run = 0; run < finished; ++run) {
      const auto tabID = Bridge::tabID("default", static_cast<std::int64_t>(run) + 1);
      const auto command = written.commands.find(tabID);
      // A run counts only if it started less than a command's lifetime before the file was read.
      // Its command cannot have expired yet, so it must be present; one started earlier may
      // already have been dropped.
      if (readAt - started[run] < Bridge::lifetime) {
        ++judged;
        ASSERT_NE(command, written.commands.end()) << "the pause of tab " << run + 1 << " was lost while fresh";
      }
      // Any command still present for a tab must be a pause, whether or not it was judged.
      if (command != written.commands.end()) {
        EXPECT_FALSE(command->second.play) << "tab " << run + 1;
      }
    }
    // A pause run drops mixes that went stale while the publisher waited for a core, so the mix
    // is judged only once the publisher has written again.
    if (!publisherWroteLast) return;
    ASSERT_EQ(written.mixes.count(mixed), 1u) << "the publisher's mix was lost";
    EXPECT_EQ(written.mixes.at(mixed).gain, 0.25f);
  };
  // Runs are awaited in launch order, and the file is judged after each one. Until the publisher
  // writes again, its mix is not checked.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto result = runs[i]->finish();
    ASSERT_EQ(result.status, 0) << "pause of tab " << i + 1 << "\n" << result.out << result.err;
    judge(i + 1, false);
  }

  // The publisher writes again after the last pause; its rewrite must keep the commands too.
  const platform::Date pausesDone = platform::now();
  // Waits for a state dated after the last pause, up to two minutes. That write is the
  // publisher's, and it must keep the pauses and its own mix.
  while (state("com.google.Chrome").date <= pausesDone) {
    ASSERT_LT(platform::now() - pausesDone, 120) << "the publisher stopped writing";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  judge(runs.size(), true);
  // SIGTERM must stop the publisher with status 0.
  publisher.signal(SIGTERM);
  const auto stopped = publisher.finish();
  EXPECT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  // Lines about waiting for the lock are dropped. Anything else on the publisher's standard error
  // would be a failed write.
  EXPECT_EQ(withoutLockWaits(stopped.err), "") << "the publisher never failed";
  // On a machine slow enough to judge nothing the test has shown nothing; say so rather than pass.
  if (judged == 0) GTEST_SKIP() << "every run took longer than a command's life; nothing could be judged";
}

}  // namespace
}  // namespace ovra::testing
