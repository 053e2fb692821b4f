// The exchange clears temporaries of profile report files that killed exchanges left, now and
// then, and nothing else.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "platform/abandoned_temporaries.h"
#include "platform/clock.h"
#include "tests/support/modification_date.h"
#include "tests/support/temporary_directory.h"

namespace ovra {
namespace {

using Bridge = BrowserExtensionBridge;
namespace fs = std::filesystem;

constexpr platform::Date kNow = 725760000;
constexpr double kOld = platform::kAbandonedTemporaryAge * 10;

class LeftoverSweepTest : public ::testing::Test {
 protected:
  void leave(const std::string& name, double age) const {
    testing::writeFile(dir / name, "{\"version\":1,\"ta");
    testing::setModificationDate(dir / name, clock.now() - age);
  }
  void exchange() const {
    Bridge::Report report;
    report.tabs.push_back(Bridge::Tab{.id = 1, .playing = true, .url = "https://site.example/", .title = "t"});
    (void)bridge.exchange(report, std::nullopt);
  }

  testing::TemporaryDirectory dir;
  platform::ManualClock clock{kNow};
  platform::ScopedClock scopedClock{clock};
  Bridge bridge{dir.path()};
};

TEST_F(LeftoverSweepTest, AStoringExchangeClearsOnlyAbandonedProfileTemporaries) {
  const std::string otherProfile = "profile-6E2C8B1F-4D3A-4F7C-8B9E-2A3F4E5D6C7B.json";
  leave("." + otherProfile + ".tmp-AAAAAA", kOld);
  leave(".profile-default.json.tmp-BBBBBB", platform::kAbandonedTemporaryAge);
  leave(".profile-default.json.tmp-CCCCCC", platform::kAbandonedTemporaryAge - 1);  // a writer may own it
  leave(".mix.json.tmp-DDDDDD", kOld);                                              // the publisher's to clear
  leave(otherProfile, kOld);                                                        // a mailbox file, however old
  leave("notes.txt.tmp-EEEEEE", kOld);

  exchange();

  EXPECT_FALSE(fs::exists(dir / ("." + otherProfile + ".tmp-AAAAAA")));
  EXPECT_FALSE(fs::exists(dir / ".profile-default.json.tmp-BBBBBB"));
  EXPECT_TRUE(fs::exists(dir / ".profile-default.json.tmp-CCCCCC"));
  EXPECT_TRUE(fs::exists(dir / ".mix.json.tmp-DDDDDD"));
  EXPECT_TRUE(fs::exists(dir / otherProfile));
  EXPECT_TRUE(fs::exists(dir / "notes.txt.tmp-EEEEEE"));
  EXPECT_TRUE(fs::exists(dir / "profile-default.json"));
}

TEST_F(LeftoverSweepTest, TheSweepWaitsAsLongAsALeftoverMustAge) {
  exchange();
  leave(".profile-default.json.tmp-AAAAAA", kOld);
  clock.advance(platform::kAbandonedTemporaryAge - 1);
  exchange();
  EXPECT_TRUE(fs::exists(dir / ".profile-default.json.tmp-AAAAAA"));

  clock.advance(1);
  exchange();
  EXPECT_FALSE(fs::exists(dir / ".profile-default.json.tmp-AAAAAA"));
}

}  // namespace
}  // namespace ovra
