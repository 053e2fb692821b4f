// The C interface as a caller in another language meets it: what it refuses and why, what it
// answers where there is nothing, and the road of an application (list, publish, pause,
// register) through it.  The installed library is tested by the consumer projects
// (tests/consumer); these run the same calls linked in, on the injected clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "ovra/bridge.h"
#include "platform/clock.h"
#include "setup/browser_extension_setup.h"
#include "tests/bridge_app/app_test_support.h"
#include "tests/bridge_app/registry_process.h"
#include "tests/support/installed_app.h"

namespace ovra::testing {
namespace {

using Setup = BrowserExtensionSetup;

// Used as the profile both in written reports and in computed tab identifiers.
const std::string kProfile = "7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E";

std::filesystem::path mailboxOf(std::string_view bundleID) { return Setup::mailboxURL(bundleID); }

// A string the library handed over, freed when it goes.
class Owned {
 public:
  // Takes a string returned by the C interface and frees it once with ovra_string_free; copying is
  // deleted so no string is freed twice.
  explicit Owned(char* text) : text_(text) {}
  ~Owned() { ovra_string_free(text_); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  [[nodiscard]] bool null() const { return text_ == nullptr; }
  // A null result prints as "<NULL>" instead of constructing a std::string from a null pointer.
  [[nodiscard]] std::string str() const { return text_ == nullptr ? "<NULL>" : std::string(text_); }

 private:
  char* text_;
};

// A handle closed when it goes.
struct Handle {
  // Opens without an error pointer, so a failed open only shows as a null bridge, which tests
  // assert on.
  explicit Handle(const char* browser) : bridge(ovra_bridge_open(browser, nullptr)) {}
  ~Handle() { ovra_bridge_close(bridge); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ovra_bridge* bridge;
};

class CInterfaceTest : public ::testing::Test {
 protected:
  // Every test first moves the injected clock forward by 100; reports are then dated relative to
  // processClock.now().
  void SetUp() override { processClock.advance(100); }
};

TEST_F(CInterfaceTest, RefusesWhatItCannotDoAndSaysWhy) {
  // Firefox's mailbox exists and is empty; Chrome's does not; Edge's cannot take a state file.
  std::filesystem::create_directories(mailboxOf("org.mozilla.firefox"));
  // A directory named mix.json sits where the state file goes, so publishing through that handle
  // is expected to fail at the write.
  std::filesystem::create_directories(mailboxOf("com.microsoft.edgemac") / "mix.json");
  const Handle firefox("firefox");
  // Opening succeeds without a mailbox; the missing mailbox is only refused when publishing or
  // sending.
  const Handle chrome("Chrome");
  const Handle edge("com.microsoft.edgemac");
  ASSERT_NE(firefox.bridge, nullptr);
  ASSERT_NE(chrome.bridge, nullptr);
  ASSERT_NE(edge.bridge, nullptr);

  const std::string tab = Bridge::tabID(kProfile, 1);
  const std::string mixes = R"({")" + tab + R"(":{"gain":0.5,"spatial":false,"x":0,"y":0,"z":0}})";
  // One byte more than the 4194304-byte limit the expected message names.
  const std::string oversized = std::string(4'194'305, ' ');
  struct Case {
    const char* what;
    std::function<bool(ovra_error**)> call;  // true when the call succeeded
    std::string reason;                      // a fragment of the message
  };
  // The handle is closed whether or not it opened, and only a non-null result counts as success.
  const auto opens = [](const char* name) {
    return [name](ovra_error** error) {
      ovra_bridge* bridge = ovra_bridge_open(name, error);
      ovra_bridge_close(bridge);
      return bridge != nullptr;
    };
  };
  // Publishing and sending count as successful only when they return exactly 1.
  const auto publishes = [](ovra_bridge* bridge, const char* text) {
    return [bridge, text](ovra_error** error) { return ovra_bridge_publish_json(bridge, text, 1, error) == 1; };
  };
  const auto sends = [](ovra_bridge* bridge, const char* id, int play) {
    return [bridge, id, play](ovra_error** error) { return ovra_bridge_send_playback(bridge, id, play, error) == 1; };
  };
  const auto registers = [](const char* name) {
    return [name](ovra_error** error) { return ovra_register_browser(name, error) == 1; };
  };
  const std::vector<Case> cases = {
      {"open NULL", opens(nullptr), "browser is NULL"},
      {"open an unknown browser", opens("Netscape"), "unknown browser \"Netscape\"; name one of Firefox, Chrome"},
      {"open a name that is not UTF-8", opens("Chr\xC3\x28me"), "browser is not valid UTF-8"},
      {"open a name with a control character", opens("\x1b[2J"), "unknown browser \"\\x1b[2J\""},
      {"open Safari without a mailbox", opens("safari"), "Safari has no mailbox in this application"},
      {"list through NULL",
       [](ovra_error** error) {
         // Freed before the check so that an unexpected success does not leak the text.
         char* text = ovra_bridge_inventory_json(nullptr, 1, error);
         ovra_string_free(text);
         return text != nullptr;
       },
       "bridge is NULL"},
      {"publish through NULL", publishes(nullptr, mixes.c_str()), "bridge is NULL"},
      {"publish NULL", publishes(firefox.bridge, nullptr), "mixes_json is NULL"},
      {"publish text that is not JSON", publishes(firefox.bridge, "{\"extension-"), "the mixes are not a JSON object"},
      {"publish an array", publishes(firefox.bridge, "[]"), "the mixes are not a JSON object"},
      {"publish a mix of the wrong form", publishes(firefox.bridge, R"({"x":{"gain":"loud"}})"),
       "the mixes are not a JSON object of tab identifiers to mixes: "},
      {"publish text that is not UTF-8", publishes(firefox.bridge, "{\"\xff\":{}}"), "mixes_json is not valid UTF-8"},
      {"publish more than a state file holds", publishes(firefox.bridge, oversized.c_str()),
       "the mixes are 4194305 bytes long; at most 4194304 are read"},
      {"publish to a missing mailbox", publishes(chrome.bridge, mixes.c_str()),
       "Chrome's mailbox \"" + mailboxOf("com.google.Chrome").string() + "\" does not exist"},
      {"publish where the state file cannot be written", publishes(edge.bridge, mixes.c_str()),
       "could not write \"" + (mailboxOf("com.microsoft.edgemac") / "mix.json").string() + "\": "},
      {"send through NULL", sends(nullptr, tab.c_str(), 0), "bridge is NULL"},
      {"send to NULL", sends(firefox.bridge, nullptr, 0), "tab_id is NULL"},
      {"send to a tab that is not UTF-8", sends(firefox.bridge, "extension-\xC0\xAF", 0), "tab_id is not valid UTF-8"},
      {"send neither play nor pause", sends(firefox.bridge, tab.c_str(), 2),
       "play is 2; it must be 1 (play) or 0 (pause)"},
      {"send to a missing mailbox", sends(chrome.bridge, tab.c_str(), 1), "Chrome's mailbox"},
      {"send to a tab nobody reported", sends(firefox.bridge, tab.c_str(), 0),
       "tab \"" + tab + "\" is not in Firefox's inventory"},
      {"send to something that is no tab identifier", sends(firefox.bridge, "7", 1),
       "(tab identifiers look like extension-<32 hex digits>)"},
      {"register NULL", registers(nullptr), "browser is NULL"},
      {"register an unknown browser", registers("netscape"), "unknown browser \"netscape\""},
      {"register Safari", registers("Safari"), "Safari needs no registration"},
      {"register without an extension identity", registers("chromium"),
       "cannot register Chromium: the application's Info.plist has no valid \"OvraChromiumExtensionID\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ovra_error* error = nullptr;
    EXPECT_FALSE(c.call(&error));
    // ASSERT ends the case here so that a null error is never read.
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(ovra_error_message(error)).find(c.reason), std::string::npos)
        << ovra_error_message(error) << "\n  does not say: " << c.reason;
    // The caller owns the error and must free it.
    ovra_error_free(error);
    // The same failure for a caller that does not ask why.
    EXPECT_FALSE(c.call(nullptr));
  }
  // A refused publication left nothing behind.
  EXPECT_FALSE(std::filesystem::exists(mailboxOf("org.mozilla.firefox") / "mix.json"));
  // The failed calls did not create the missing mailbox.
  EXPECT_FALSE(std::filesystem::exists(mailboxOf("com.google.Chrome")));
}

TEST_F(CInterfaceTest, AMailboxAnotherUserCouldSwapIsRefusedInTheToolsWords) {
  const std::filesystem::path mailbox = mailboxOf("com.google.Chrome");
  std::filesystem::create_directories(mailbox);
  const std::filesystem::path folder = mailbox.parent_path();
  const auto mode = std::filesystem::status(folder).permissions();
  // Granting others write access to the mailbox's parent makes the mailbox one another user could
  // replace.
  std::filesystem::permissions(folder, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
  // The expected problem and fix are taken from Setup so the message is compared to the tool's own
  // words.
  const auto untrusted = Setup::untrustedLocation(mailbox);
  ovra_error* error = nullptr;
  ovra_bridge* bridge = ovra_bridge_open("chrome", &error);
  const std::string message = error != nullptr ? ovra_error_message(error) : "";
  ovra_error_free(error);
  ovra_bridge_close(bridge);
  // The original mode is restored before any assertion, so an ASSERT that returns early cannot
  // leave the folder writable.
  std::filesystem::permissions(folder, mode);

  EXPECT_EQ(bridge, nullptr);
  ASSERT_TRUE(untrusted.has_value());
  EXPECT_EQ(message, "Chrome's mailbox cannot be trusted: " + untrusted->problem + "; " + untrusted->fix);
  // The fix must name a chmod of the parent folder, quoted.
  EXPECT_NE(message.find("run: chmod go-w \"" + folder.string() + "\""), std::string::npos) << message;
}

// A successful call leaves the error pointer null, and a live inventory with no report answers the
// text "null", not a null pointer.
TEST_F(CInterfaceTest, ASuccessClearsTheErrorAndNullIsHarmlessWhereNothingCanBeSaid) {
  ovra_error* error = nullptr;
  ovra_bridge* bridge = ovra_bridge_open("brave", &error);
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(error, nullptr);
  Owned nothing(ovra_bridge_inventory_json(bridge, 0, &error));
  EXPECT_EQ(nothing.str(), "null");
  EXPECT_EQ(error, nullptr);
  ovra_bridge_close(bridge);

  EXPECT_STREQ(ovra_error_message(nullptr), "");
  ovra_error_free(nullptr);
  ovra_string_free(nullptr);
  ovra_bridge_close(nullptr);
  // The lookup functions return null for a null name, an unknown browser or bytes that are not
  // UTF-8.
  EXPECT_TRUE(Owned(ovra_store_url(nullptr)).null());
  EXPECT_TRUE(Owned(ovra_store_url("Netscape")).null());
  EXPECT_TRUE(Owned(ovra_store_url("\xff")).null());
  EXPECT_TRUE(Owned(ovra_tab_id(nullptr, 7)).null());
  EXPECT_TRUE(Owned(ovra_tab_id("\xff", 7)).null());
}

TEST_F(CInterfaceTest, ListsPublishesAndPausesTheTabsOfABrowser) {
  const auto mailbox = mailboxOf("com.vivaldi.Vivaldi");
  std::filesystem::create_directories(mailbox);
  const Handle vivaldi("VIVALDI");
  ASSERT_NE(vivaldi.bridge, nullptr);
  const auto list = [&](int retainIdle) {
    return Owned(ovra_bridge_inventory_json(vivaldi.bridge, retainIdle, nullptr)).str();
  };

  // With no report written there is nothing to list, even with idle tabs kept.
  EXPECT_EQ(list(1), "null");
  writeReport(mailbox, kProfile, processClock.now(), {});
  // A fresh report without tabs gives an empty array rather than "null".
  EXPECT_EQ(list(0), "[]");

  const Bridge::Tab playing = makeTab(3, true, true, "web-audio");
  // Dated 5.9 seconds back it still lists as live; 0.1 seconds later it does not, so by these
  // expectations the live cut-off lies between 5.9 and 6.0 seconds of age.
  writeReport(mailbox, kProfile, processClock.now() - 5.9, {playing});
  const std::string id = Bridge::tabID(kProfile, 3);
  const std::string row = R"({"browser":"com.vivaldi.Vivaldi","id":")" + id + R"(","profile":")" + kProfile;
  EXPECT_EQ(list(0), "[" + row + R"(","state":"live","tab":)" + bridge::encode(playing) + "}]");
  processClock.advance(0.1);
  EXPECT_EQ(list(0), "null");
  // An idle row shows the tab with playing false and spatialized removed.
  Bridge::Tab idle = playing;
  idle.playing = false;
  idle.spatialized.reset();
  EXPECT_EQ(list(1), "[" + row + R"(","state":"idle","tab":)" + bridge::encode(idle) + "}]");
  // The C function must give the same identifier as Bridge::tabID.
  EXPECT_EQ(Owned(ovra_tab_id(kProfile.c_str(), 3)).str(), id);

  const std::string mixes =
      R"({")" + id + R"(":{"gain":0.25,"spatial":true,"x":1,"y":-2,"z":0.5,"earlyReflections":0.1}})";
  ovra_error* error = nullptr;
  // Publishing writes the mixes to the state file and adds no commands.
  ASSERT_EQ(ovra_bridge_publish_json(vivaldi.bridge, mixes.c_str(), 1, &error), 1) << ovra_error_message(error);
  auto state = readStateFile(mailbox);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->mixes, bridge::decodeMixMap(mixes));
  EXPECT_TRUE(state->commands.empty());

  // The tab's profile is idle: an explicit pause still reaches it, and the mixes stay.
  ASSERT_EQ(ovra_bridge_send_playback(vivaldi.bridge, id.c_str(), 0, &error), 1) << ovra_error_message(error);
  state = readStateFile(mailbox);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->mixes, bridge::decodeMixMap(mixes));
  ASSERT_EQ(state->commands.size(), 1u);
  EXPECT_FALSE(state->commands.at(id).play);
  // The command is dated with the injected clock's current time.
  EXPECT_EQ(state->commands.at(id).date, processClock.now());
}

// Two spellings of one browser open handles that are expected to share one bridge; four threads
// each publish, send and list twenty times.
TEST_F(CInterfaceTest, HandlesOfOneBrowserShareItsBridgeAcrossThreads) {
  const auto mailbox = mailboxOf("org.chromium.Chromium");
  std::filesystem::create_directories(mailbox);
  writeReport(mailbox, kProfile, processClock.now(), {makeTab(1, true), makeTab(2, true)});
  const Handle first("chromium");
  const Handle second("org.chromium.chromium");
  const std::string mixes = R"({")" + Bridge::tabID(kProfile, 1) + R"(":{"gain":1,"spatial":false,"x":0,"y":0,"z":0}})";

  std::vector<std::thread> threads;
  std::vector<int> answers(4, 0);
  for (std::size_t index = 0; index < answers.size(); ++index) {
    // index is captured by value so each thread keeps its own slot and tab.
    threads.emplace_back([&, index] {
      ovra_bridge* bridge = index % 2 == 0 ? first.bridge : second.bridge;
      const std::string tab = Bridge::tabID(kProfile, static_cast<std::int64_t>(1 + index % 2));
      int ok = 1;
      for (int round = 0; round < 20; ++round) {
        // &= keeps ok at 1 only if every call in every round succeeded.
        ok &= ovra_bridge_publish_json(bridge, mixes.c_str(), 1, nullptr);
        ok &= ovra_bridge_send_playback(bridge, tab.c_str(), round % 2, nullptr);
        Owned listed(ovra_bridge_inventory_json(bridge, 0, nullptr));
        ok &= listed.str().find(tab) != std::string::npos ? 1 : 0;
      }
      // Each thread writes only its own element, so no lock is needed.
      answers[index] = ok;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answers, std::vector<int>(4, 1));
  // One bridge: both tabs' last commands are in the one state file, whichever handle sent them.
  const auto state = readStateFile(mailbox);
  ASSERT_TRUE(state);
  // One command per tab, the last one sent, whichever handle sent it.
  EXPECT_EQ(state->commands.size(), 2u);
  EXPECT_EQ(state->mixes, bridge::decodeMixMap(mixes));
}

// With the store key enabled, registering creates the browser's manifest and its mailbox
// directory.
TEST_F(CInterfaceTest, RegistersAndLinksForAnInstalledApplication) {
  InstalledApp app;
  app.info.set(std::string(Setup::storeEnabledKey), true);
  ovra_error* error = nullptr;
  ASSERT_EQ(ovra_register_browser("Chromium", &error), 1) << ovra_error_message(error);
  const auto manifest = Setup::manifestURL(*Setup::browserNamed("chromium"));
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(std::filesystem::exists(*manifest));
  EXPECT_TRUE(std::filesystem::is_directory(Setup::mailboxURL("org.chromium.Chromium")));

  // Expected to be the store's detail page ending in InstalledApp::kIdentity, while the other
  // browser has no store URL.
  EXPECT_EQ(Owned(ovra_store_url("edge")).str(),
            "https://chromewebstore.google.com/detail/" + std::string(InstalledApp::kIdentity));
  EXPECT_TRUE(Owned(ovra_store_url("firefox")).null());

  // Removing the host executable makes the next registration fail with a message naming what is
  // missing.
  std::filesystem::remove(app.host);
  EXPECT_EQ(ovra_register_browser("chromium", &error), 0);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(ovra_error_message(error))
                .find("there is no executable OvraBrowserHost beside the application's main executable"),
            std::string::npos)
      << ovra_error_message(error);
  ovra_error_free(error);
}

}  // namespace
}  // namespace ovra::testing
