/*
 * Tests registerHost, which writes a pretty-printed native messaging host manifest into a
 * browser's native directory under home and creates a private mailbox for it. It also tests how
 * registration fails: nothing to register, a host path that is not UTF-8, locations another user
 * could alter, and file system errors that name the failing path. Another test checks that stale
 * temporary files are removed. RegistrationTest inherits InstalledApp for home, root, host and
 * info, and its manifestOf and mailboxOf compute where registration should write. Some tests
 * install a fault-injecting file system, a fixed clock or a zero umask, and some cases run only as
 * root.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bundle.h"
#include "setup/browser_extension_setup.h"
#include "tests/support/fault_injecting_file_system.h"
#include "tests/support/host_manifest_path.h"
#include "tests/support/installed_app.h"
#include "tests/support/mailbox_path.h"
#include "tests/support/modification_date.h"

namespace ovra::testing {
namespace {

using Setup = BrowserExtensionSetup;
namespace fs = std::filesystem;

// Matches the exact name, unlike Setup::browserNamed, and throws so that a mistyped name fails the
// test at once.
const Setup::Browser& browserNamed(std::string_view name) {
  for (const auto& browser : Setup::nativeBrowsers()) {
    if (browser.name == name) return browser;
  }
  throw std::logic_error("no browser " + std::string(name));
}

// Every entry below `directory`, relative to it.
std::vector<std::string> contents(const fs::path& directory) {
  std::vector<std::string> result;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    result.push_back(fs::relative(entry.path(), directory).string());
  }
  // Sorted so comparisons do not depend on the order the traversal visits entries.
  std::sort(result.begin(), result.end());
  return result;
}

// Masks to the nine read, write and execute bits, dropping set-id and sticky bits.
fs::perms permissions(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

class RegistrationTest : public ::testing::Test, public InstalledApp {
 public:
  // Dereferences nativeDirectory, so this is only for browsers that have one, which excludes
  // Safari.
  fs::path manifestOf(const Setup::Browser& browser) const { return hostManifestBelow(home, *browser.nativeDirectory); }
  fs::path mailboxOf(const Setup::Browser& browser) const { return mailboxBelow(home, browser.bundleID); }
};

TEST_F(RegistrationTest, EachBrowserGetsItsManifestAndAPrivateMailbox) {
  for (const auto& browser : Setup::nativeBrowsers()) {
    SCOPED_TRACE(browser.name);
    Setup::registerHost(browser);

    const std::string text = readFile(manifestOf(browser));
    // A newline followed by two spaces and a quote is taken as the sign of pretty printing.
    EXPECT_NE(text.find("\n  \""), std::string::npos) << "pretty-printed:\n" << text;
    simdjson::dom::parser parser;
    const simdjson::dom::object manifest = parser.parse(text).get_object().value();
    std::vector<std::string> keys;
    // Keys are collected in document order, so the sorted list expected below requires the
    // manifest to be written in key order.
    for (const auto member : manifest) keys.emplace_back(member.key);

    const bool firefox = browser.bundleID == "org.mozilla.firefox";
    const std::string allowed = firefox ? "allowed_extensions" : "allowed_origins";
    EXPECT_EQ(keys, (std::vector<std::string>{allowed, "description", "name", "path", "type"})) << text;
    const auto list = manifest[allowed].get_array().value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::string_view(list.at(0).get_string().value()),
              firefox ? std::string(Setup::firefoxExtensionID) : "chrome-extension://" + std::string(kIdentity) + "/");
    EXPECT_EQ(std::string_view(manifest["name"].get_string().value()), "com.ovra.app");
    EXPECT_EQ(std::string_view(manifest["description"].get_string().value()), "Ovra browser audio");
    // The manifest points at the host executable the fixture installed.
    EXPECT_EQ(std::string_view(manifest["path"].get_string().value()), host.string());
    EXPECT_EQ(std::string_view(manifest["type"].get_string().value()), "stdio");

    const fs::path mailbox = mailboxOf(browser);
    EXPECT_EQ(mailbox, Setup::mailboxURL(browser.bundleID));
    ASSERT_TRUE(fs::is_directory(mailbox));
    // A newly made mailbox has exactly mode 0700.
    EXPECT_EQ(permissions(mailbox), fs::perms::owner_all);
  }
}

TEST_F(RegistrationTest, TheDoctorFindsTheHostAndManifestWhereRegistrationPutThem) {
  Setup::registerHost(browserNamed("Edge"));
  // hostURL and manifestURL find the same paths that registration wrote to; Safari has no
  // manifest.
  EXPECT_EQ(Setup::hostURL(), host);
  EXPECT_EQ(Setup::manifestURL(browserNamed("Edge")), manifestOf(browserNamed("Edge")));
  EXPECT_TRUE(fs::exists(*Setup::manifestURL(browserNamed("Edge"))));
  EXPECT_EQ(Setup::manifestURL(Setup::safari()), std::nullopt);
}

TEST(AllowedCallerTest, FirefoxNamesTheAddOnSecondTheChromiumFamilyItsOriginFirst) {
  const std::optional<std::string> identity = InstalledApp::kIdentity;
  // Firefox needs no identity and gets argument 1; the Chromium family needs the identity and gets
  // argument 0.
  const auto firefox = Setup::allowedCaller(browserNamed("Firefox").bundleID, std::nullopt);
  ASSERT_TRUE(firefox.has_value());
  EXPECT_EQ(firefox->manifestKey, "allowed_extensions");
  EXPECT_EQ(firefox->name, Setup::firefoxExtensionID);
  EXPECT_EQ(firefox->argument, 1u);
  const auto brave = Setup::allowedCaller(browserNamed("Brave").bundleID, identity);
  ASSERT_TRUE(brave.has_value());
  EXPECT_EQ(brave->manifestKey, "allowed_origins");
  EXPECT_EQ(brave->name, std::string("chrome-extension://") + InstalledApp::kIdentity + "/");
  EXPECT_EQ(brave->argument, 0u);
  // Nothing to compare with: no identity for the Chromium family, no native messaging for Safari.
  EXPECT_FALSE(Setup::allowedCaller(browserNamed("Chrome").bundleID, std::nullopt).has_value());
  EXPECT_FALSE(Setup::allowedCaller(Setup::safari().bundleID, identity).has_value());
}

TEST_F(RegistrationTest, ChromeAndBraveShareOneManifestButNotTheirMailboxes) {
  Setup::registerHost(browserNamed("Chrome"));
  // Brave writes the same manifest file as Chrome, and its bytes do not change.
  const std::string afterChrome = readFile(manifestOf(browserNamed("Chrome")));
  Setup::registerHost(browserNamed("Brave"));

  EXPECT_EQ(manifestOf(browserNamed("Chrome")), manifestOf(browserNamed("Brave")));
  EXPECT_EQ(readFile(manifestOf(browserNamed("Brave"))), afterChrome);
  EXPECT_EQ(contents(home / "Library/Application Support/Google/Chrome/NativeMessagingHosts"),
            std::vector<std::string>{"com.ovra.app.json"});
  // Each browser still gets its own mailbox, named by its bundle identifier.
  EXPECT_EQ(contents(mailboxesBelow(home)), (std::vector<std::string>{"com.brave.Browser", "com.google.Chrome"}));
}

TEST_F(RegistrationTest, RegisteringAgainRewritesTheSameManifestAndLeavesDirectoriesAsTheyAre) {
  const auto& edge = browserNamed("Edge");
  // A mailbox the user made with other permissions is reused, not changed.
  fs::create_directories(mailboxOf(edge));
  // Mode 0750, which registration must leave unchanged.
  fs::permissions(mailboxOf(edge), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  Setup::registerHost(edge);
  const std::string first = readFile(manifestOf(edge));
  Setup::registerHost(edge);
  // A second registration writes identical bytes.
  EXPECT_EQ(readFile(manifestOf(edge)), first);
  EXPECT_EQ(permissions(mailboxOf(edge)), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// arrange changes the fixture before registration; browser points at the table entry to register.
struct RefusalCase {
  const char* name;
  std::function<void(RegistrationTest&)> arrange;
  const Setup::Browser* browser;
};

TEST_F(RegistrationTest, NothingToRegisterFailsWithFileNotFoundAndCreatesNothing) {
  const auto& chrome = browserNamed("Chrome");
  const auto& firefox = browserNamed("Firefox");
  const RefusalCase cases[] = {
      {"Safari has no native messaging", [](RegistrationTest&) {}, &Setup::safari()},
      {"no extension identity", [](RegistrationTest& t) { t.info.erase(Setup::extensionIDKey); }, &chrome},
      {"no extension identity, Firefox", [](RegistrationTest& t) { t.info.erase(Setup::extensionIDKey); }, &firefox},
      {"an identity of 31 letters",
       [](RegistrationTest& t) { t.info.set(std::string(Setup::extensionIDKey), std::string(kIdentity).substr(1)); },
       &chrome},
      {"an identity that is a number",
       [](RegistrationTest& t) { t.info.set(std::string(Setup::extensionIDKey), std::int64_t{7}); }, &firefox},
      {"no host", [](RegistrationTest& t) { fs::remove(t.host); }, &chrome},
      {"a host that is not executable",
       [](RegistrationTest& t) { fs::permissions(t.host, fs::perms::owner_read | fs::perms::owner_write); }, &firefox},
      {"a host that is a directory",
       [](RegistrationTest& t) {
         fs::remove(t.host);
         fs::create_directory(t.host);
       },
       &chrome},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrationTest* self = this;
    // Each case starts from a valid identity and a fresh executable host script, so only its own
    // arrange differs.
    info = platform::InfoDictionary().set(std::string(Setup::extensionIDKey), std::string(kIdentity));
    fs::remove_all(host);
    writeFile(host, "#!/bin/sh\n");
    fs::permissions(host, fs::perms::owner_all);
    c.arrange(*self);

    try {
      Setup::registerHost(*c.browser);
      ADD_FAILURE() << "registered";
    } catch (const Setup::FileNotFoundError& error) {
      EXPECT_EQ(error.code(), std::make_error_code(std::errc::no_such_file_or_directory));
    }
    // A refusal leaves home empty: no mailbox and no manifest folders.
    EXPECT_TRUE(contents(home).empty());
  }
}

TEST_F(RegistrationTest, ALaterFailurePassesTheUnderlyingErrorOnAndKeepsTheMailbox) {
  const auto& chrome = browserNamed("Chrome");
  // A file where the manifest directory's parent should be.
  fs::create_directories(home / "Library/Application Support");
  // A plain file named Google blocks the Google/Chrome/NativeMessagingHosts folder, so creating it
  // fails with not_a_directory.
  writeFile(home / "Library/Application Support/Google", "");
  // The FileNotFoundError clause comes first, so a refusal is told apart from the expected error.
  // A refusal would mean this failure was wrongly reported as nothing to register.
  try {
    Setup::registerHost(chrome);
    ADD_FAILURE() << "registered";
  } catch (const Setup::FileNotFoundError&) {
    ADD_FAILURE() << "reported as nothing to register";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::make_error_code(std::errc::not_a_directory));
  }
  // The mailbox, made before the manifest folder failed, is kept.
  EXPECT_TRUE(fs::is_directory(mailboxOf(chrome)));
}

TEST_F(RegistrationTest, AFailedManifestWritePassesItsErrorOn) {
  FaultInjectingFileSystem files;
  platform::ScopedFileSystem scopedFiles(files);
  // Every write fails with EIO for as long as the scoped file system is installed.
  files.failAlways(FileOperation::write, EIO);
  const auto& vivaldi = browserNamed("Vivaldi");
  try {
    Setup::registerHost(vivaldi);
    ADD_FAILURE() << "registered";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EIO);
  }
  // No manifest exists at its final name after the failed write.
  EXPECT_FALSE(fs::exists(manifestOf(vivaldi)));
  EXPECT_TRUE(fs::is_directory(mailboxOf(vivaldi)));
}

TEST_F(RegistrationTest, AHostLocationThatIsNotUTF8IsRefusedAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::string bundle;  // the application bundle's folder name
    const char* shown;   // how the refusal shows it; nullptr: registration succeeds
  };
  // shown gives each bad name as the refusal's message prints it, with each byte that breaks
  // UTF-8, and the control character, as a backslash-x escape with two upper-case hex digits.
  const Case cases[] = {
      {"a stray byte", "Ov\xffra.app", "Ov\\xFFra.app"},
      {"a sequence cut short", "Ovra\xc3.app", "Ovra\\xC3.app"},
      {"an overlong slash", "Ovra\xc0\xaf.app", "Ovra\\xC0\\xAF.app"},
      {"a control character beside a stray byte", "Ovra\n\xff.app", "Ovra\\x0A\\xFF.app"},
      {"valid UTF-8 beyond ASCII", "\xc3\x98vra \xe2\x99\xab.app", nullptr},
  };
  const auto& chrome = browserNamed("Chrome");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    fs::create_directories(home);
    // The host is expected beside the main executable in Contents/MacOS, and ScopedMainExecutable
    // makes registration find it under this bundle folder.
    const fs::path bundleExecutable = root / c.bundle / "Contents/MacOS/Ovra";
    const fs::path bundleHost = bundleExecutable.parent_path() / "OvraBrowserHost";
    fs::create_directories(bundleExecutable.parent_path());
    writeFile(bundleExecutable, "");
    writeFile(bundleHost, "#!/bin/sh\n");
    fs::permissions(bundleHost, fs::perms::owner_all);
    platform::ScopedMainExecutable scopedBundle(bundleExecutable);

    // Valid UTF-8 beyond ASCII registers, and the manifest's path is the host path unchanged.
    if (c.shown == nullptr) {
      Setup::registerHost(chrome);
      simdjson::dom::parser parser;
      const auto manifest = parser.parse(simdjson::padded_string(readFile(manifestOf(chrome))));
      EXPECT_EQ(std::string_view(manifest["path"].get_string().value()), bundleHost.string());
      continue;
    }
    try {
      Setup::registerHost(chrome);
      ADD_FAILURE() << "registered";
    } catch (const Setup::HostPathNotUTF8Error& error) {
      // The error carries illegal_byte_sequence, and its message contains the escaped name.
      EXPECT_EQ(error.code(), std::make_error_code(std::errc::illegal_byte_sequence));
      EXPECT_NE(std::string(error.what()).find(c.shown), std::string::npos) << error.what();
    }
    // The refusal happens before any folder is made.
    EXPECT_TRUE(contents(home).empty());
  }
}

// Restores the process's umask when the test ends.
class ScopedUmask {
 public:
  // umask returns the previous mask, which the destructor restores; copying is deleted so the mask
  // cannot be restored twice.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// Under a umask of 000 a folder made with the default mode is open to everyone, and whoever may
// write the manifest's folder chooses the program the browser starts.
TEST_F(RegistrationTest, EveryFolderItMakesIsPrivateWhateverTheUmask) {
  // With no mask, every mode seen below is one that registration set explicitly.
  const ScopedUmask umask(0);
  for (const auto& browser : Setup::nativeBrowsers()) Setup::registerHost(browser);
  bool anyFolder = false;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    SCOPED_TRACE(entry.path());
    if (entry.is_directory()) {
      anyFolder = true;
      // Every folder is 0700 and every file is 0644.
      EXPECT_EQ(permissions(entry.path()), fs::perms::owner_all);
    } else {
      EXPECT_EQ(permissions(entry.path()),
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
  }
  // Ensures the loop checked at least one folder rather than passing with nothing to check.
  EXPECT_TRUE(anyFolder);
}

// A user other than the test's, for what only root can arrange: entries someone else owns.
constexpr uid_t kStranger = 54321;

TEST_F(RegistrationTest, RefusesAManifestOrMailboxAnotherUserCouldSwapAndMakesNothing) {
  struct Case {
    const char* name;
    std::function<fs::path(RegistrationTest&)> arrange;  // returns the entry at fault
    bool needsRoot = false;
  };
  // Creates the folder if needed, gives it the requested mode and returns it.
  const auto loosen = [](const fs::path& folder, fs::perms perms) {
    fs::create_directories(folder);
    fs::permissions(folder, perms);
    return folder;
  };
  // lchown changes a link itself rather than its target; giving an entry to another uid needs
  // root.
  const auto giveAway = [](const fs::path& entry) {
    EXPECT_EQ(::lchown(entry.c_str(), kStranger, kStranger), 0) << entry;
    return entry;
  };
  const fs::path support = "Library/Application Support";
  const Case cases[] = {
      {"the home writable by all", [&](RegistrationTest& t) { return loosen(t.home, fs::perms::all); }},
      {"a folder above both writable by its group",
       [&](RegistrationTest& t) { return loosen(t.home / "Library", fs::perms::owner_all | fs::perms::group_all); }},
      {"a folder on the way to the manifest writable by all",
       [&](RegistrationTest& t) { return loosen(t.home / support / "Google", fs::perms::all); }},
      {"a folder on the way to the mailbox writable by all",
       [&](RegistrationTest& t) { return loosen(t.home / support / "com.ovra.app", fs::perms::all); }},
      {"the manifest writable by all",
       [&](RegistrationTest& t) {
         const fs::path manifest = t.manifestOf(browserNamed("Chrome"));
         fs::create_directories(manifest.parent_path());
         writeFile(manifest, "{}");
         fs::permissions(manifest, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
         return manifest;
       }},
      {"a folder on the way to the manifest owned by another user",
       [&](RegistrationTest& t) { return giveAway(loosen(t.home / support / "Google", fs::perms::owner_all)); }, true},
      {"the mailboxes' folder a link into another user's folder",
       [&](RegistrationTest& t) {
         const fs::path theirs = giveAway(loosen(t.root / "theirs", fs::perms::owner_all));
         fs::create_directories(t.home / support);
         fs::create_directory_symlink(theirs, t.home / support / "com.ovra.app");
         return theirs;
       },
       true},
  };
  const auto& chrome = browserNamed("Chrome");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that need another owner are skipped unless the test runs as root.
    if (c.needsRoot && ::geteuid() != 0) continue;
    // The first case opens home to everyone, so each case restores home to 0700 and removes what
    // the last one made.
    fs::permissions(home, fs::perms::owner_all);
    fs::remove_all(home / "Library");
    fs::remove_all(root / "theirs");
    // canonical resolves links, so in the link case the entry expected is the other user's real
    // folder.
    const fs::path entry = fs::canonical(c.arrange(*this));
    // Taken after arrange, so the comparison below shows registration added nothing.
    const auto before = contents(home);
    try {
      Setup::registerHost(chrome);
      ADD_FAILURE() << "registered";
    } catch (const Setup::UntrustedLocationError& error) {
      EXPECT_EQ(error.code(), std::make_error_code(std::errc::operation_not_permitted));
      EXPECT_EQ(error.location().entry, entry);
      // The message names the entry in double quotes.
      EXPECT_NE(std::string(error.what()).find("\"" + entry.string() + "\""), std::string::npos) << error.what();
    }
    EXPECT_EQ(contents(home), before) << "nothing made";
  }
}

// "mkdir: File exists" leaves the user guessing which of the folders registration makes.
TEST_F(RegistrationTest, AFailureNamesTheFolderOrFileAndTheSystemsReason) {
  struct Case {
    const char* name;
    std::function<fs::path(RegistrationTest&)> arrange;  // returns the path that fails
    std::string_view action;
    std::errc error;
  };
  // Declared before the cases so the last case's arrange can capture it; installing the write
  // fault there means the earlier cases run without it.
  FaultInjectingFileSystem files;
  const Case cases[] = {
      {"a link that leads nowhere in place of the mailbox",
       [](RegistrationTest& t) {
         const fs::path mailbox = t.mailboxOf(browserNamed("Chrome"));
         fs::create_directories(mailbox.parent_path());
         // A dangling link where the mailbox goes makes creating that folder fail with
         // file_exists.
         fs::create_directory_symlink(t.root / "gone", mailbox);
         return mailbox;
       },
       "could not create the folder", std::errc::file_exists},
      {"a file where a folder above the manifest should be",
       [](RegistrationTest& t) {
         const fs::path google = t.home / "Library/Application Support/Google";
         fs::create_directories(google.parent_path());
         writeFile(google, "");
         return google;
       },
       "could not create the folder", std::errc::not_a_directory},
      {"a manifest that cannot be written",
       [&](RegistrationTest& t) {
         files.failAlways(FileOperation::write, EIO);
         return t.manifestOf(browserNamed("Chrome"));
       },
       "could not write", std::errc::io_error},
  };
  platform::ScopedFileSystem scopedFiles(files);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home / "Library");
    // arrange returns the path that should fail, and the error must name exactly that path.
    const fs::path failing = c.arrange(*this);
    try {
      Setup::registerHost(browserNamed("Chrome"));
      ADD_FAILURE() << "registered";
    } catch (const Setup::PathError& error) {
      EXPECT_EQ(error.code(), std::make_error_code(c.error));
      EXPECT_EQ(error.path(), failing);
      // The message is the action, the quoted path, a colon and the system's text for the code.
      EXPECT_EQ(std::string(error.what()),
                std::string(c.action) + " \"" + failing.string() + "\": " + std::make_error_code(c.error).message());
    }
  }
}

TEST_F(RegistrationTest, RegisteringClearsAbandonedManifestTemporaries) {
  // A fixed clock, so temporary ages are measured from a known now.
  const platform::ManualClock clock(725760000);
  const platform::ScopedClock scopedClock(clock);
  const auto& edge = browserNamed("Edge");
  const fs::path directory = manifestOf(edge).parent_path();
  fs::create_directories(directory);
  const std::string abandoned = ".com.ovra.app.json.tmp-AAAAAA";
  const std::string recent = ".com.ovra.app.json.tmp-BBBBBB";
  // Same pattern but another application's prefix; registration must not touch it.
  const std::string foreign = ".com.other.app.json.tmp-CCCCCC";  // another application's
  // At 3600 seconds old this application's temporary is removed, at 10 seconds it is kept, and the
  // foreign one is kept whatever its age.
  for (const auto& [name, age] : {std::pair{abandoned, 3600.0}, std::pair{recent, 10.0}, std::pair{foreign, 3600.0}}) {
    writeFile(directory / name, "{");
    setModificationDate(directory / name, clock.now() - age);
  }

  Setup::registerHost(edge);
  EXPECT_FALSE(fs::exists(directory / abandoned));
  EXPECT_TRUE(fs::exists(directory / recent));
  EXPECT_TRUE(fs::exists(directory / foreign));
  // Clearing temporaries does not stop the manifest itself from being written.
  EXPECT_TRUE(fs::exists(manifestOf(edge)));
}

}  // namespace
}  // namespace ovra::testing
