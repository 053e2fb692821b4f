/*
 * Checks callingBrowser, which walks up the host's ancestors in a process table and returns the
 * bundle identifier of an accepted browser, or nothing. The fixture lays out real bundles under a
 * temporary root with makeBundle, so the lookup reads real Info.plist identifiers. ancestors()
 * turns a list of executables into a FakeProcessTable chain that starts at the host's parent. The
 * cases show the limits: six ancestors, sixteen positions along a path, exact bundle extensions,
 * unreadable inner bundles, and stopping at process 0 or at an unknown parent. The expectations
 * also show that a helper bundle resolves to the browser bundle that encloses it, while some
 * identifiers yield nothing.
 */
#include "host/calling_browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/fake_process_table.h"
#include "tests/support/fake_bundle.h"
#include "tests/support/temporary_directory.h"

namespace ovra::host {
namespace {

using testing::FakeProcessTable;
using testing::makeBundle;
using Executable = std::optional<std::string>;

// The browsers of a test machine, laid out as real bundles so that detection opens them.
class CallingBrowserTest : public ::testing::Test {
 protected:
  // The helper bundle is nested inside the `chrome_` bundle, as in a real installation, so its
  // expected answer is the identifier of the outer bundle, not its own.
  CallingBrowserTest() {
    auto chrome = makeBundle(root_ / "Applications/Google Chrome.app", "com.google.Chrome");
    chrome_ = (chrome / "Contents/MacOS/Google Chrome").string();
    auto helper = makeBundle(chrome /
                                 "Contents/Frameworks/Google Chrome Framework.framework/Versions/A/"
                                 "Helpers/Google Chrome Helper.app",
                             "com.google.Chrome.helper");
    chromeHelper_ = (helper / "Contents/MacOS/Google Chrome Helper").string();
    firefox_ =
        (makeBundle(root_ / "Applications/Firefox.app", "org.mozilla.firefox") / "Contents/MacOS/firefox").string();
    safari_ = (makeBundle(root_ / "Applications/Safari.app", "com.apple.Safari") / "Contents/MacOS/Safari").string();
    chromeBeta_ = (makeBundle(root_ / "Applications/Google Chrome Beta.app", "com.google.Chrome.beta") /
                   "Contents/MacOS/Google Chrome Beta")
                      .string();
  }

  // Ancestors 100, 101, ... with the given executables, parent first; the last one's parent is
  // init, which is made to look like Chrome to prove that it is never examined.
  FakeProcessTable ancestors(const std::vector<Executable>& executables) const {
    // With no executables the host's parent is 1, as if init had adopted it; otherwise the chain
    // starts at 100.
    FakeProcessTable table(executables.empty() ? 1 : 100);
    for (std::size_t index = 0; index < executables.size(); ++index) {
      const auto pid = static_cast<pid_t>(100 + index);
      // Each process's parent is the next pid, and the last one's parent is 1: two executables
      // give 100→101 and 101→1.
      const pid_t parent = index + 1 == executables.size() ? 1 : pid + 1;
      table.add(pid, executables[index], parent);
    }
    // Processes 1 and 0 both run `chrome_`, so any walk past the listed chain would find a
    // browser; the cases that expect nothing therefore show that the walk stops. Process 0 is its
    // own parent.
    table.add(1, chrome_, 0).add(0, chrome_, 0);
    return table;
  }

  // `count` shells, then `browser`.
  std::vector<Executable> throughShells(int count, const std::string& browser) const {
    // For example, count 5 makes pids 100 to 104 shells and puts the browser at 105, the sixth
    // ancestor counting the parent as the first.
    std::vector<Executable> chain(static_cast<std::size_t>(count), Executable("/usr/bin/dash"));
    chain.emplace_back(browser);
    return chain;
  }

  testing::TemporaryDirectory root_;
  std::string chrome_, chromeHelper_, firefox_, safari_, chromeBeta_;
};

TEST_F(CallingBrowserTest, FindsTheBrowserWithinSixAncestorsAndNothingBeyond) {
  struct Case {
    const char* description;
    std::vector<Executable> chain;
    std::optional<std::string> expected;
  };
  // A missing or empty executable path is passed over and the walk goes on to the next ancestor;
  // it does not stop there.
  const std::vector<Case> cases = {
      {"Chrome is the parent", {chrome_}, "com.google.Chrome"},
      {"Firefox is the parent", {firefox_}, "org.mozilla.firefox"},
      {"a helper application inside Chrome's bundle", {chromeHelper_}, "com.google.Chrome"},
      {"a shell started by Chrome", throughShells(1, chrome_), "com.google.Chrome"},
      {"Chrome as the sixth ancestor", throughShells(5, chrome_), "com.google.Chrome"},
      {"Chrome as the seventh ancestor", throughShells(6, chrome_), std::nullopt},
      {"seven intermediate processes", throughShells(7, chrome_), std::nullopt},
      {"an ancestor without an executable path", {std::nullopt, chrome_}, "com.google.Chrome"},
      {"an empty executable path", {std::string(), chrome_}, "com.google.Chrome"},
      {"Safari is not a native-messaging browser", {safari_}, std::nullopt},
      {"a channel with its own identifier", {chromeBeta_}, std::nullopt},
      {"an executable outside any bundle", {"/usr/bin/dash"}, std::nullopt},
      {"the parent has exited (init adopted the host)", {}, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.description);
    // A fresh table is built for each case, so the cases do not share state.
    const auto browser = callingBrowser(ancestors(test.chain));
    EXPECT_EQ(browser, test.expected);
  }
}

TEST_F(CallingBrowserTest, StopsAtProcessZeroAndWhenAParentIsUnknown) {
  // The host's parent is process 0 itself; it runs `chrome_` and is still not examined.
  FakeProcessTable kernelChild(0);
  kernelChild.add(0, chrome_, 0);
  EXPECT_FALSE(callingBrowser(kernelChild));

  // The shell's parent cannot be found: the Chrome process behind it is never reached.
  FakeProcessTable lostParent(100);
  // The shell's parent is nullopt, so the walk ends there and process 101 is never reached.
  lostParent.add(100, "/usr/bin/dash", std::nullopt).add(101, chrome_, 1);
  EXPECT_FALSE(callingBrowser(lostParent));
}

TEST_F(CallingBrowserTest, ExaminesSixteenPathPositions) {
  // The bundle sits `depth` directories above the executable's own folder.
  auto executableBelowBundle = [&](int folders) {
    // Each call makes the same bundle again and then appends folders d0, d1, … below it, so the
    // executable sits `folders` levels under the bundle.
    auto path = root_.path() / "Deep/Chromium.app";
    makeBundle(path, "org.chromium.Chromium");
    for (int index = 0; index < folders; ++index) path /= "d" + std::to_string(index);
    return (path / "Chromium").string();
  };
  // Position 0 is the executable; with 14 folders in between the bundle is position 15, the last.
  EXPECT_TRUE(callingBrowser(ancestors({executableBelowBundle(14)})));
  // With 15 folders the bundle is at position 16, one past the last position examined.
  EXPECT_FALSE(callingBrowser(ancestors({executableBelowBundle(15)})));
}

TEST_F(CallingBrowserTest, OnlyExactAppAndBundleExtensionsMarkABundle) {
  struct Case {
    const char* folder;
    bool found;
  };
  // Only the lowercase ".app" and ".bundle" extensions count; a different case, a longer extension
  // or no extension at all is not taken as a bundle. Each case uses its own folder under
  // Extensions.
  for (const Case& test : {Case{"Vivaldi.app", true}, Case{"Vivaldi.bundle", true}, Case{"Vivaldi.APP", false},
                           Case{"Vivaldi.apps", false}, Case{"Vivaldi", false}}) {
    SCOPED_TRACE(test.folder);
    auto bundle = makeBundle(root_.path() / "Extensions" / test.folder, "com.vivaldi.Vivaldi");
    // Only whether some browser was found is compared, not which identifier.
    EXPECT_EQ(callingBrowser(ancestors({(bundle / "Contents/MacOS/Vivaldi").string()})).has_value(), test.found);
  }
}

TEST_F(CallingBrowserTest, ClimbsOverBundlesThatCannotBeRead) {
  // An inner ".app" that is no directory, and one without an Info.plist, on the way to Edge.
  auto edge = makeBundle(root_.path() / "Microsoft Edge.app", "com.microsoft.edgemac");
  // Going up from helper: Missing.app (position 1) does not exist, Broken.app (position 4) has no
  // identifier, and the outer bundle at position 6 answers.
  makeBundle(edge / "Contents/Broken.app", std::nullopt);
  const auto executable = edge / "Contents/Broken.app/Contents/MacOS/Missing.app/helper";
  EXPECT_EQ(callingBrowser(ancestors({executable.string()})), "com.microsoft.edgemac");
}

}  // namespace
}  // namespace ovra::host
