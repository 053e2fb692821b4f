// The real OvraBrowserHost, started the way a browser starts it: ovra-launcher, copied into a fake
// browser bundle, runs a copy of the application bundle's host in a temporary home.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/info_dictionary.h"
#include "setup/browser_extension_setup.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_bundle.h"
#include "tests/support/frame.h"
#include "tests/support/installed_host.h"
#include "tests/support/mailbox_path.h"
#include "tests/support/temporary_directory.h"

namespace ovra::host {
namespace {

using testing::infoPlist;
using testing::makeBundle;
using testing::readFile;
using testing::writeFile;
namespace fs = std::filesystem;

// Paths of the built programs come from the build (compile definitions), never from this machine.
const fs::path kBuiltBundle = OVRA_TEST_APP_BUNDLE;
const fs::path kBuiltLauncher = OVRA_TEST_LAUNCHER;

constexpr std::string_view kIdentity = OVRA_TEST_CHROMIUM_EXTENSION_ID;
const std::string kOrigin = "chrome-extension://" + std::string(kIdentity) + "/";
constexpr std::string_view kProfile = "5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A";
// The status the launcher reports when it cannot collect the host's own exit status, as for a host
// adopted by another process.
constexpr int kLauncherUnknownStatus = 124;

// Each expected standard-error text is one whole line, ending in a single newline.
constexpr std::string_view kIdentityMissing =
    "Ovra browser helper: Extension identity is missing from the installed Ovra build.\n";
constexpr std::string_view kUnsupportedBrowser =
    "Ovra browser helper: The parent process is not a supported browser.\n";
constexpr std::string_view kOriginMismatch =
    "Ovra browser helper: Extension origin does not match the installed Ovra build.\n";
constexpr std::string_view kExchangeFailed = "Ovra browser helper: Could not exchange a browser message.\n";

using testing::frame;
using testing::frameHeader;

// A version 1 report with one playing tab; the profile is spliced in without escaping, so callers
// pass plain UUID-like text.
std::string request(std::string_view profile = kProfile) {
  return std::string(R"({"profile":")") + std::string(profile) +
         R"(","version":1,"tabs":[{"id":3,"playing":true,"url":"https://example.com/a","title":"A"}]})";
}

std::string upperCase(std::string text) {
  // The cast to unsigned char keeps std::toupper defined for bytes at or above 0x80.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The answer the host sends when no mixes or commands apply: inactive and empty.
const std::string kInactiveAnswer = R"({"version":1,"active":false,"mixes":{},"commands":{}})";

struct Outcome {
  int status = -1;
  std::string frames;  // the launcher's listing: one body per line
  std::string errors;
  // Filled only by launch, and only when the raw file exists.
  std::string raw;  // the host's standard output as received
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "status " << outcome.status << ", stdout [" << outcome.frames << "], stderr [" << outcome.errors << "]";
}

// InstalledHost supplies home, root, app, host and browser(). The constructor creates the
// mailboxes of three browsers, as registration would, because the host does not create a missing
// one.
class HostProcessTest : public ::testing::Test, public testing::InstalledHost {
 protected:
  HostProcessTest() : InstalledHost(kBuiltBundle, kBuiltLauncher) {
    for (const char* browser : {"com.google.Chrome", "com.brave.Browser", "org.mozilla.firefox"}) {
      fs::create_directories(mailbox(browser));
    }
    chrome_ = browser("Google Chrome", "com.google.Chrome");
  }

  fs::path mailbox(std::string_view bundleID) const { return testing::mailboxBelow(home, bundleID); }

  // Replaces the whole Info.plist, so callers must include CFBundleIdentifier again each time.
  void writeAppInfo(std::string_view entries) const { writeFile(app / "Contents/Info.plist", infoPlist(entries)); }

  // Runs `program` with `arguments` in the temporary home, with standard input from /dev/null.
  Outcome run(const fs::path& program, const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    testing::ChildProcess child(
        argv, {.environment = {"HOME=" + home.string()}, .output = root / "stdout", .errors = root / "stderr"});
    const auto ended = child.wait();
    return Outcome{.status = ended.status, .frames = ended.output, .errors = ended.errors};
  }

  // Runs the host under `browser` through the launcher, sending `input` as raw bytes.
  Outcome launch(const fs::path& browser, std::string_view input, const std::vector<std::string>& hostArguments,
                 std::vector<std::string> launcherOptions = {}, const fs::path& hostPath = {}) const {
    // The raw file is removed before each run so that a case in which the host writes nothing
    // cannot read what an earlier case left there.
    const auto inputFile = root / "input";
    const auto rawFile = root / "raw";
    writeFile(inputFile, input);
    fs::remove(rawFile);
    // The caller's launcher options (--depth, --orphan, --chdir, …) come first, then the input and
    // raw files, then "--", the host path and the host's own arguments.
    launcherOptions.insert(launcherOptions.end(), {"--input", inputFile.string(), "--raw-output", rawFile.string(),
                                                   "--", hostPath.empty() ? host.string() : hostPath.string()});
    launcherOptions.insert(launcherOptions.end(), hostArguments.begin(), hostArguments.end());
    Outcome outcome = run(browser, launcherOptions);
    if (fs::exists(rawFile)) outcome.raw = readFile(rawFile);
    return outcome;
  }

  Outcome launchByChrome(std::string_view input, std::vector<std::string> launcherOptions = {}) const {
    // Chrome's origin is the host's only argument, the form that passes the origin check.
    return launch(chrome_, input, {kOrigin}, std::move(launcherOptions));
  }

  bool storedReport(std::string_view bundleID, std::string_view profile = kProfile) const {
    // The host stores each report as profile-PROFILE.json in the mailbox of the calling browser.
    return fs::exists(mailbox(bundleID) / ("profile-" + std::string(profile) + ".json"));
  }

  fs::path chrome_;
};

TEST_F(HostProcessTest, AnswersAChromeProfileFromItsOwnMailbox) {
  const auto outcome = launchByChrome(frame(request()));
  EXPECT_EQ(outcome.status, 0) << outcome;
  EXPECT_EQ(outcome.raw, frame(kInactiveAnswer)) << outcome;
  EXPECT_EQ(outcome.errors, "");
  EXPECT_TRUE(storedReport("com.google.Chrome"));
  // The report lands in the mailbox of the calling browser only, not in another browser's.
  EXPECT_FALSE(storedReport("com.brave.Browser"));
}

TEST_F(HostProcessTest, ServesFramesUntilTheInputEnds) {
  struct Case {
    const char* description;
    std::string input;
    int status;
    std::string raw;
    std::string_view errors;
  };
  const std::string answer = frame(kInactiveAnswer);
  const std::string lower = "5d1b7a0e-3c2f-4e6b-9a8d-1f2e3d4c5b6a";
  // Input that ends anywhere, or a zero or oversized length, ends the host with status 0 and no
  // answer. A body that is not a valid request gives status 1 and one error line, after any
  // answers already sent. Together with the next test, the 2,000,001 case puts the upper bound of
  // a body at 2,000,000 bytes. The lowercase profile in the second frame shows that lowercase
  // profiles are accepted as well.
  const std::vector<Case> cases = {
      {"empty input", "", 0, "", ""},
      {"input ends inside the header", std::string("\x05\x00", 2), 0, "", ""},
      {"length 0", frameHeader(0), 0, "", ""},
      {"length 2,000,001", frameHeader(2'000'001) + request(), 0, "", ""},
      {"length with the highest bit set", frameHeader(0x8000'0000u) + request(), 0, "", ""},
      {"input ends inside the body", frame(request()).substr(0, 20), 0, "", ""},
      {"two frames in one write", frame(request()) + frame(request(lower)), 0, answer + answer, ""},
      {"an answer, then the input ends inside the next body", frame(request()) + frameHeader(50) + "{", 0, answer, ""},
      {"an empty object", frame("{}"), 1, "", kExchangeFailed},
      {"no JSON", frame("profile"), 1, "", kExchangeFailed},
      {"a profile that is no UUID", frame(request("5D1B7A0E")), 1, "", kExchangeFailed},
      {"an answer, then a broken request", frame(request()) + frame("[]") + frame(request()), 1, answer,
       kExchangeFailed},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.description);
    const auto outcome = launchByChrome(test.input);
    EXPECT_EQ(outcome.status, test.status) << outcome;
    EXPECT_EQ(outcome.raw, test.raw) << outcome;
    EXPECT_EQ(outcome.errors, test.errors) << outcome;
  }
}

TEST_F(HostProcessTest, AcceptsARequestOfExactlyTwoMillionBytes) {
  std::string body = request();
  // Pads with trailing spaces, which keeps the JSON valid, until the body is exactly 2,000,000
  // bytes long.
  body.append(2'000'000 - body.size(), ' ');
  const auto outcome = launchByChrome(frame(body));
  EXPECT_EQ(outcome.status, 0) << outcome;
  EXPECT_EQ(outcome.raw, frame(kInactiveAnswer));
}

TEST_F(HostProcessTest, FailsWhenTheReportCannotBeStored) {
  fs::remove(mailbox("com.google.Chrome"));  // only registration creates a mailbox
  const auto outcome = launchByChrome(frame(request()));
  EXPECT_EQ(outcome.status, 1) << outcome;
  EXPECT_EQ(outcome.raw, "");
  EXPECT_EQ(outcome.errors, kExchangeFailed);
}

// A mailbox that another user could swap is refused as a missing one is (status 1, nothing
// answered, nothing stored), with the reason on standard error: whoever swaps it chooses the
// commands the user's tabs get and reads what they report.
TEST_F(HostProcessTest, RefusesAMailboxAnotherUserCouldSwap) {
  // The user id that stands for another user; changing an owner to it needs root, so the symlink
  // case is marked needsRoot.
  constexpr uid_t kStranger = 54321;
  struct Case {
    const char* name;
    std::function<fs::path(const HostProcessTest&)> arrange;  // returns the entry at fault
    const char* why;
    bool needsRoot = false;
  };
  // Returns the path, so each arrange lambda can return the entry at fault in one expression.
  const auto chmod = [](const fs::path& path, fs::perms perms) {
    fs::permissions(path, perms);
    return path;
  };
  const Case cases[] = {
      {"the home writable by all", [&](const HostProcessTest& t) { return chmod(t.home, fs::perms::all); },
       "may be written by other users (mode 0777)"},
      {"the mailboxes' folder writable by its group",
       [&](const HostProcessTest& t) {
         // owner_all | group_all is mode 0770; fs::perms::all, used in the other cases, is 0777.
         return chmod(testing::mailboxesBelow(t.home), fs::perms::owner_all | fs::perms::group_all);
       },
       "may be written by other users (mode 0770)"},
      {"the mailbox writable by all",
       [&](const HostProcessTest& t) {
         return chmod(testing::mailboxBelow(t.home, "com.google.Chrome"), fs::perms::all);
       },
       "may be written by other users (mode 0777)"},
      {"the mailboxes' folder a link into another user's folder",
       [](const HostProcessTest& t) {
         const fs::path theirs = t.root / "theirs";
         fs::create_directories(theirs / "com.google.Chrome");
         for (const auto& entry : {theirs, theirs / "com.google.Chrome"}) {
           EXPECT_EQ(::chown(entry.c_str(), kStranger, kStranger), 0);
         }
         fs::remove_all(testing::mailboxesBelow(t.home));
         // The mailboxes' folder becomes a link to a folder owned by kStranger, so the entry at
         // fault is that target, not the link.
         fs::create_directory_symlink(theirs, testing::mailboxesBelow(t.home));
         return theirs;
       },
       "belongs to another user (user id 54321)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without root the chown calls would fail, so the case is skipped.
    if (c.needsRoot && ::geteuid() != 0) continue;
    // home is reset and rebuilt for each case, so a mode or link left by one case does not carry
    // over to the next.
    fs::permissions(home, fs::perms::owner_all);
    fs::remove_all(home);
    fs::create_directories(mailbox("com.google.Chrome"));
    // The expected message names the canonical path, with links resolved.
    const fs::path entry = fs::canonical(c.arrange(*this));
    const auto outcome = launchByChrome(frame(request()));
    EXPECT_EQ(outcome.status, 1) << outcome;
    EXPECT_EQ(outcome.raw, "") << outcome;
    // rfind(…, 0) == 0 checks only that the line starts with this text; whatever follows the
    // reason is not compared.
    EXPECT_EQ(outcome.errors.rfind(
                  "Ovra browser helper: The mailbox cannot be trusted: \"" + entry.string() + "\" " + c.why, 0),
              0u)
        << outcome;
    // The refusal must be exactly one line.
    EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome;
    EXPECT_FALSE(storedReport("com.google.Chrome"));
  }
}

TEST_F(HostProcessTest, FailsWithoutDyingWhenTheBrowserClosedThePipe) {
  // SIGPIPE is ignored: the failed write ends the host with status 1 and its line, not a signal.
  const auto outcome = launchByChrome(frame(request()), {"--close-output"});
  EXPECT_EQ(outcome.status, 1) << outcome;
  EXPECT_EQ(outcome.errors, kExchangeFailed);
}

TEST_F(HostProcessTest, RefusesCallersInTheOrderOfItsChecks) {
  const auto firefox = browser("Firefox", "org.mozilla.firefox");
  const std::string firefoxID(BrowserExtensionSetup::firefoxExtensionID);
  const std::string identityEntry = "<key>OvraChromiumExtensionID</key><string>" + std::string(kIdentity) + "</string>";
  struct Case {
    const char* description;
    std::string info;  // Info.plist entries of the application bundle
    fs::path browser;
    std::vector<std::string> arguments;
    std::string_view errors;
  };
  // Chrome's origin must be the exact first argument: a missing slash, upper case or a second
  // position is refused. Firefox needs the manifest path first and the add-on ID second. A missing
  // or non-string identity is refused for either browser, even when the arguments are right.
  const std::vector<Case> cases = {
      {"Chrome with its origin", identityEntry, chrome_, {kOrigin}, ""},
      {"Chrome with further arguments", identityEntry, chrome_, {kOrigin, "--parent-window=0"}, ""},
      {"Chrome without the trailing slash",
       identityEntry,
       chrome_,
       {kOrigin.substr(0, kOrigin.size() - 1)},
       kOriginMismatch},
      {"Chrome with the origin in upper case", identityEntry, chrome_, {upperCase(kOrigin)}, kOriginMismatch},
      {"Chrome with the origin second", identityEntry, chrome_, {"x", kOrigin}, kOriginMismatch},
      {"Chrome without arguments", identityEntry, chrome_, {}, kOriginMismatch},
      {"Firefox with manifest and add-on", identityEntry, firefox, {"/m/com.ovra.app.json", firefoxID}, ""},
      {"Firefox with the add-on only", identityEntry, firefox, {firefoxID}, kOriginMismatch},
      {"Firefox with the add-on first", identityEntry, firefox, {firefoxID, "/m/com.ovra.app.json"}, kOriginMismatch},
      {"no identity, Chrome", "", chrome_, {kOrigin}, kIdentityMissing},
      {"no identity, Firefox", "", firefox, {"/m/com.ovra.app.json", firefoxID}, kIdentityMissing},
      {"identity is a number",
       "<key>OvraChromiumExtensionID</key><integer>1</integer>",
       chrome_,
       {kOrigin},
       kIdentityMissing},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.description);
    // CFBundleIdentifier is written again in each case because writeAppInfo replaces the whole
    // file.
    writeAppInfo("<key>CFBundleIdentifier</key><string>com.ovra.app</string>" + test.info);
    const auto outcome = launch(test.browser, frame(request()), test.arguments);
    EXPECT_EQ(outcome.errors, test.errors) << outcome;
    // Status 0 and the inactive answer go together with an empty error text, and status 1 with an
    // empty answer.
    EXPECT_EQ(outcome.status, test.errors.empty() ? 0 : 1) << outcome;
    EXPECT_EQ(outcome.raw, test.errors.empty() ? frame(kInactiveAnswer) : "") << outcome;
  }
  // A refused host stores nothing: its mailbox is not even looked at.
  EXPECT_TRUE(storedReport("org.mozilla.firefox"));
  fs::remove_all(mailbox("org.mozilla.firefox"));
  fs::create_directories(mailbox("org.mozilla.firefox"));
  // An empty Info.plist has no identity, so the host refuses; the mailbox staying empty shows that
  // a refused host leaves it untouched.
  writeAppInfo("");
  (void)launch(firefox, frame(request()), {"/m/com.ovra.app.json", firefoxID});
  EXPECT_TRUE(fs::is_empty(mailbox("org.mozilla.firefox")));
}

TEST_F(HostProcessTest, FindsTheCallingBrowserAmongItsAncestors) {
  // The helper bundle sits inside the Chrome bundle's Frameworks folder; its report is expected in
  // the outer browser's mailbox.
  const auto helper = browser("Google Chrome Helper", "com.google.Chrome.helper",
                              "Applications/Google Chrome.app/Contents/Frameworks/Google Chrome Framework.framework/"
                              "Versions/A/Helpers");
  const auto brave = browser("Brave Browser", "com.brave.Browser");
  const auto safari = browser("Safari", "com.apple.Safari");
  const auto beta = browser("Google Chrome Beta", "com.google.Chrome.beta");
  struct Case {
    const char* description;
    fs::path browser;
    std::vector<std::string> options;
    std::optional<std::string> mailbox;  // none: refused as no supported browser
  };
  const std::vector<Case> cases = {
      {"Chrome is the parent", chrome_, {}, "com.google.Chrome"},
      {"a helper application inside Chrome", helper, {}, "com.google.Chrome"},
      {"a shell between Chrome and the host", chrome_, {"--depth", "1"}, "com.google.Chrome"},
      {"Chrome as the sixth ancestor", chrome_, {"--depth", "5"}, "com.google.Chrome"},
      {"Chrome as the seventh ancestor", chrome_, {"--depth", "6"}, std::nullopt},
      {"seven intermediate processes", chrome_, {"--depth", "7"}, std::nullopt},
      {"Brave keeps its own mailbox", brave, {}, "com.brave.Browser"},
      {"Safari", safari, {}, std::nullopt},
      {"a channel outside the table", beta, {}, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.description);
    // Each mailbox is emptied before every case but kept, since the host does not create one, so
    // storedReport sees only this case's report.
    for (const auto& entry : fs::directory_iterator(testing::mailboxesBelow(home))) {
      fs::remove_all(entry.path());
      fs::create_directory(entry.path());
    }
    // --depth N makes the launcher put N processes between the browser and the host: 5 leaves the
    // browser as the sixth ancestor and 6 as the seventh.
    const auto outcome = launch(test.browser, frame(request()), {kOrigin}, test.options);
    if (test.mailbox) {
      EXPECT_EQ(outcome.status, 0) << outcome;
      EXPECT_EQ(outcome.raw, frame(kInactiveAnswer)) << outcome;
      EXPECT_TRUE(storedReport(*test.mailbox));
    } else {
      EXPECT_EQ(outcome.status, 1) << outcome;
      EXPECT_EQ(outcome.errors, kUnsupportedBrowser) << outcome;
      EXPECT_EQ(outcome.raw, "");
    }
  }
}

TEST_F(HostProcessTest, RefusesAHostWhoseBrowserHasAlreadyExited) {
  // The host is adopted by init or by a subreaper above the test; neither is a browser.  Its
  // exit status is not ours to collect, so the launcher reports it as unknown.
  const auto outcome = launchByChrome(frame(request()), {"--orphan"});
  EXPECT_EQ(outcome.status, kLauncherUnknownStatus) << outcome;
  EXPECT_EQ(outcome.errors, kUnsupportedBrowser) << outcome;
  EXPECT_EQ(outcome.raw, "");
}

TEST_F(HostProcessTest, RefusesAHostStartedFromATerminal) {
  // Run directly, the host's parent is the test process, not a browser.
  const auto outcome = run(host, {kOrigin});
  EXPECT_EQ(outcome.status, 1) << outcome;
  EXPECT_EQ(outcome.frames, "");
  EXPECT_EQ(outcome.errors, kUnsupportedBrowser);
}

TEST_F(HostProcessTest, FindsItsBundleThroughSymbolicLinksAndRelativePaths) {
  // Taken literally, the link's own bundle (which has no identity) would refuse.
  const auto link = makeBundle(root / "Link.app", "com.example.link") / "Contents/MacOS/ovra-host";
  fs::create_symlink(host, link);
  auto outcome = launch(chrome_, frame(request()), {kOrigin}, {}, link);
  EXPECT_EQ(outcome.status, 0) << outcome;
  EXPECT_EQ(outcome.raw, frame(kInactiveAnswer));

  outcome =
      launch(chrome_, frame(request()), {kOrigin}, {"--chdir", (app / "Contents").string()}, "./MacOS/OvraBrowserHost");
  EXPECT_EQ(outcome.status, 0) << outcome;
  EXPECT_EQ(outcome.raw, frame(kInactiveAnswer));
}

TEST(HostBundleTest, CarriesTheBuildSettingsInItsInfoDictionary) {
  // Every expected value comes from compile definitions, so the bundle must match the build that
  // produced it.
  const auto info = platform::InfoDictionary::fromFile(kBuiltBundle / "Contents/Info.plist");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->string("CFBundleIdentifier"), "com.ovra.app");
  EXPECT_EQ(info->string("CFBundleExecutable"), "ovra-bridge");
  EXPECT_EQ(info->string("OvraChromiumExtensionID"), kIdentity);
  EXPECT_EQ(info->boolean("OvraChromiumStoreEnabled"), OVRA_TEST_CHROMIUM_STORE_ENABLED != 0);
  EXPECT_EQ(info->boolean("OvraSafariDevelopment"), OVRA_TEST_SAFARI_DEVELOPMENT != 0);
  const std::string group = OVRA_TEST_SAFARI_APP_GROUP;
  // An empty app group means the key is left out of the bundle, not written empty.
  if (group.empty()) {
    EXPECT_FALSE(info->contains("OvraSafariAppGroup"));
  } else {
    EXPECT_EQ(info->string("OvraSafariAppGroup"), group);
  }
  EXPECT_TRUE(fs::is_regular_file(kBuiltBundle / "Contents/MacOS/OvraBrowserHost"));
}

}  // namespace
}  // namespace ovra::host
