/*
 * Tests how the Safari web extension handler turns an extension request into a reply from the
 * browser extension bridge. Helpers build requests from a report of tabs and an optional profile,
 * and place a state file in the mailbox that mixes tab 7. Another helper unwraps the message of
 * the request's single reply item. Each test sends requests through safari_extension::answer to a
 * bridge on a temporary mailbox, with a manual clock fixed at kNow, and checks both the reply
 * against responseObject values and the files left in the mailbox. A fault-injecting file system
 * counts file calls, so a refused request can be shown to touch no file.
 */
#include "safari-extension/safari_web_extension_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/safari_standin/json_serialization.h"
#include "platform/safari_standin/safari_services.h"
#include "tests/support/fault_injecting_file_system.h"
#include "tests/support/temporary_directory.h"

namespace ovra {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::ExtensionContext;
using platform::ExtensionItem;
using platform::Null;
using platform::Object;
using Response = BrowserExtensionBridge::Response;

// The bridge is expected to store this profile's report under kProfileFile: "profile-", then the
// UUID's text, then ".json", as the round trip test checks.
const Uuid kProfile = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const std::string kProfileFile = "profile-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.json";
// The state file is dated one second before this fixed clock time, which makes it the fresh state
// that writeFreshState's comment describes.
constexpr platform::Date kNow = 725760000.0;

// The title can be varied to pad a message to an exact size or to carry bytes that are not UTF-8.
Object tab(std::int64_t id, std::string title = "Song") {
  return Dictionary{
      {"id", id}, {"playing", true}, {"url", "https://music.example/play?t=1"}, {"title", std::move(title)}};
}

// Wraps the tabs in the version 1 envelope that every valid request in these tests uses.
Object report(Array tabs) { return Dictionary{{"version", 1}, {"tabs", std::move(tabs)}}; }

// Without a profile the key is left out entirely rather than set to null, which is the "missing"
// profile case.
Dictionary userInfo(Object message, std::optional<Object> profile = std::nullopt) {
  Dictionary info{{platform::SFExtensionMessageKey, std::move(message)}};
  if (profile) info.set(platform::SFExtensionProfileKey, std::move(*profile));
  return info;
}

// Every request built here has exactly one input item, whose userInfo is the given dictionary.
ExtensionContext request(Dictionary info) { return ExtensionContext({ExtensionItem{std::move(info)}}); }

// This must match the mix JSON in writeFreshState field for field, or the active replies compare
// unequal.
const Object kMix = Dictionary{{"gain", 0.5}, {"spatial", true}, {"x", 1.5}, {"y", -2.25}, {"z", 0.125}};

// The reply always carries an empty commands dictionary, and mixes are keyed by the tab id as
// text, for example "7".
Object responseObject(bool active, Dictionary mixes = {}) {
  return Dictionary{{"version", 1}, {"active", active}, {"mixes", std::move(mixes)}, {"commands", Dictionary{}}};
}

// The reply expected for every refusal or failure: inactive, with no mixes.
const Object kInactive = responseObject(false);

// A fresh state file in `directory` that mixes tab 7 of the given profile, so that every
// exchange that reaches the bridge answers active.
void writeFreshState(const std::filesystem::path& directory, std::string_view profileName) {
  // The mix is keyed by BrowserExtensionBridge::tabID(profileName, 7), so only a request that
  // resolves to that profile name gets tab 7 mixed.
  const std::string mix = R"({"gain":0.5,"spatial":true,"x":1.5,"y":-2.25,"z":0.125})";
  // The JSON is assembled by concatenation, with the date as kNow - 1 written by std::to_string.
  testing::writeFile(directory / "mix.json", R"({"date":)" + std::to_string(kNow - 1) + R"(,"mixes":{")" +
                                                 BrowserExtensionBridge::tabID(profileName, 7) + R"(":)" + mix +
                                                 R"(},"commands":{}})");
}

// Lists only the directory's top level, which is all the mailbox tests need.
std::set<std::string> files(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Runs the request and returns the message of its one reply item (null when it has none).
Object answer(ExtensionContext& context, const BrowserExtensionBridge& bridge) {
  safari_extension::answer(context, bridge);
  // Each expectation is followed by a matching early return, so a malformed completion gives Null
  // and a failed comparison instead of an out-of-range index.
  EXPECT_EQ(context.completions().size(), 1U);
  if (context.completions().size() != 1) return Null{};
  EXPECT_EQ(context.completions()[0].size(), 1U);
  if (context.completions()[0].empty()) return Null{};
  const auto& info = context.completions()[0][0].userInfo;
  if (!info) return Null{};
  // The reply's userInfo must hold the message key and nothing else.
  EXPECT_EQ(info->size(), 1U);
  const Object* message = info->find(platform::SFExtensionMessageKey);
  return message ? *message : Object(Null{});
}

// Members are built in declaration order: the clock before scopedClock installs it, and the
// mailbox before the bridge takes its path.
class SafariHandler : public ::testing::Test {
 protected:
  // Takes an rvalue so a test can pass request(...) directly.
  Object answer(ExtensionContext&& context) { return ovra::answer(context, bridge); }

  testing::TemporaryDirectory mailbox;
  platform::ManualClock clock{kNow};
  platform::ScopedClock scopedClock{clock};
  BrowserExtensionBridge bridge{mailbox.path()};
};

// The context is built lazily by a function, so each run gets a fresh ExtensionContext that has no
// earlier completions.
struct RefusedCase {
  const char* name;
  std::function<ExtensionContext()> context;
};

TEST_F(SafariHandler, EveryRefusedRequestGetsTheInactiveAnswerWithoutTouchingAFile) {
  const Object valid = report({tab(7)});
  // A dictionary that also holds the non-string key 1, which JSON cannot represent.
  Dictionary integerKey{{"version", 1}, {"tabs", Array{}}};
  integerKey.set(1, "x");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The cases cover the shape of the input items, the shape of the message, values JSON cannot
  // carry, and values that serialise but do not fit a Report.
  const std::vector<RefusedCase> cases = {
      {"no input item", [] { return ExtensionContext(); }},
      {"first element not an extension item",
       [&] {
         // A valid item follows in second place here and in the next two cases, which shows that
         // only the first element is read.
         return ExtensionContext({Object("item"), ExtensionItem{userInfo(valid)}});
       }},
      {"first element a dictionary object, not an item",
       [&] {
         return ExtensionContext({Object(userInfo(valid)), ExtensionItem{userInfo(valid)}});
       }},
      {"item without userInfo",
       [&] {
         return ExtensionContext({ExtensionItem{}, ExtensionItem{userInfo(valid)}});
       }},
      {"userInfo without message",
       [] {
         return request(Dictionary{{platform::SFExtensionProfileKey, kProfile}});
       }},
      {"message under another key",
       [&] {
         return request(Dictionary{{"report", valid}});
       }},
      {"plain string message", [] { return request(userInfo(R"({"version":1,"tabs":[]})")); }},
      {"number message", [] { return request(userInfo(1)); }},
      {"null message", [] { return request(userInfo(Null{})); }},
      {"UUID message", [] { return request(userInfo(kProfile)); }},
      {"date message", [] { return request(userInfo(platform::DateObject{1})); }},
      {"NaN inside",
       [&] {
         return request(userInfo(Dictionary{{"version", 1}, {"tabs", Array{}}, {"x", nan}}));
       }},
      {"UUID inside",
       [] {
         return request(userInfo(Dictionary{{"version", 1}, {"tabs", Array{}}, {"p", kProfile}}));
       }},
      {"data inside", [] { return request(userInfo(Array{platform::DataObject{"x"}})); }},
      {"integer key", [&] { return request(userInfo(integerKey)); }},
      {"cannot be serialised (string not UTF-8)", [] { return request(userInfo(report({tab(7, "\xFF")}))); }},
      {"array, not a Report", [] { return request(userInfo(Array{tab(7)})); }},
      {"dictionary without tabs",
       [] {
         return request(userInfo(Dictionary{{"version", 1}}));
       }},
      {"tab without url",
       [] {
         return request(userInfo(report({Dictionary{{"id", 7}, {"playing", true}, {"title", "t"}}})));
       }},
      {"Boolean given as a number",
       [] {
         return request(
             userInfo(report({Dictionary{{"id", 7}, {"playing", 1}, {"url", "https://a.example/"}, {"title", "t"}}})));
       }},
  };
  // The state file is written before the counting file system is installed, so its writes are not
  // counted.
  writeFreshState(mailbox.path(), "default");
  testing::FaultInjectingFileSystem counting;
  platform::ScopedFileSystem scopedFileSystem(counting);
  for (const auto& c : cases) {
    // Equal counts before and after a case mean the refusal made no file call at all.
    const auto before = counting.allCalls();
    EXPECT_EQ(answer(c.context()), kInactive) << c.name;
    EXPECT_EQ(counting.allCalls(), before) << c.name;
  }
  // Only the state file remains, so no refused request stored a profile report.
  EXPECT_EQ(files(mailbox.path()), std::set<std::string>{"mix.json"});
  // The same bridge does answer a request that reaches it.
  EXPECT_EQ(answer(request(userInfo(valid))), responseObject(true, Dictionary{{"7", kMix}}));
}

// One case pairs the profile value that is sent with the profile name the bridge should resolve
// and the report file it should write.
struct ProfileCase {
  const char* name;
  std::optional<Object> profile;
  std::string profileName;
  std::string file;
};

// Only a UUID object gives its own name; no profile, the UUID's text as a string, and a date all
// fall back to "default".
TEST_F(SafariHandler, RoundTripWithAndWithoutProfile) {
  const std::vector<ProfileCase> cases = {
      {"UUID", Object(kProfile), kProfile.string(), kProfileFile},
      {"missing", std::nullopt, "default", "profile-default.json"},
      {"UUID text, not a UUID", Object(kProfile.string()), "default", "profile-default.json"},
      {"date, not a UUID", Object(platform::DateObject{kNow}), "default", "profile-default.json"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh directory and bridge, so one case's report file cannot satisfy the
    // next case's file check.
    testing::TemporaryDirectory directory;
    BrowserExtensionBridge on(directory.path());
    // The state is keyed to the case's expected profile name, so an active reply with tab 7 mixed
    // shows the handler resolved that name.
    writeFreshState(directory.path(), c.profileName);
    ExtensionContext context = request(userInfo(report({tab(7), tab(8)}), c.profile));
    // Tab 7 is mixed for exactly this profile name; tab 8 has no mix.
    EXPECT_EQ(ovra::answer(context, on), responseObject(true, Dictionary{{"7", kMix}})) << c.name;
    EXPECT_EQ(files(directory.path()), (std::set<std::string>{"mix.json", c.file})) << c.name;
    // The stored report still lists both tabs, even though only tab 7 has a mix.
    auto stored = platform::JSONSerialization::JSONObjectWithData(testing::readFile(directory / c.file));
    ASSERT_TRUE(stored.has_value()) << c.name;
    const auto* tabs = stored->as<Dictionary>()->find("tabs");
    ASSERT_NE(tabs, nullptr) << c.name;
    EXPECT_EQ(tabs->as<Array>()->size(), 2U) << c.name;
  }
}

TEST_F(SafariHandler, ExchangeThatThrowsGivesTheInactiveAnswer) {
  // Storing the profile report fails: the mailbox directory does not exist.
  BrowserExtensionBridge missing(mailbox / "missing");
  // With a profile present the exchange tries to store the report in a directory that does not
  // exist; the handler turns that failure into the inactive reply.
  ExtensionContext context = request(userInfo(report({tab(7)}), kProfile));
  EXPECT_EQ(ovra::answer(context, missing), kInactive);
  // The failed exchange did not create the mailbox directory.
  EXPECT_FALSE(std::filesystem::exists(mailbox / "missing"));
}

TEST_F(SafariHandler, MessagesUpToFourMebibytesAreExchanged) {
  writeFreshState(mailbox.path(), "default");
  auto message = [](std::size_t bytes) {
    // base is the serialised size with an empty title, so padding the title with bytes - base
    // copies of 'a' hits the target exactly. For example, a base of 120 and a target of 1000 give
    // 880 letters. This requires bytes >= base.
    const std::size_t base = platform::JSONSerialization::dataWithJSONObject(report({tab(7, "")}))->size();
    Object padded = report({tab(7, std::string(bytes - base, 'a'))});
    // Confirms the padding arithmetic before the size is relied on.
    EXPECT_EQ(platform::JSONSerialization::dataWithJSONObject(padded)->size(), bytes);
    return padded;
  };

  // Installed after writeFreshState, so the zero count below covers only the oversized request.
  testing::FaultInjectingFileSystem counting;
  platform::ScopedFileSystem scopedFileSystem(counting);
  // One byte over the limit is refused before any file call.
  EXPECT_EQ(answer(request(userInfo(message(safari_extension::kMaximumMessageBytes + 1)))), kInactive);
  EXPECT_EQ(counting.allCalls(), 0u);
  EXPECT_EQ(files(mailbox.path()), std::set<std::string>{"mix.json"});

  // A message of exactly the limit is exchanged; with no profile key it is stored as
  // profile-default.json.
  EXPECT_EQ(answer(request(userInfo(message(safari_extension::kMaximumMessageBytes)))),
            responseObject(true, Dictionary{{"7", kMix}}));
  EXPECT_EQ(files(mailbox.path()), (std::set<std::string>{"mix.json", "profile-default.json"}));
}

// Even with no input item the context completes exactly once, with one item carrying the inactive
// reply.
TEST_F(SafariHandler, RequestWithoutInputItemsCompletesWithOneReplyItem) {
  ExtensionContext context;
  safari_extension::answer(context, bridge);
  ASSERT_EQ(context.completions().size(), 1U);
  ASSERT_EQ(context.completions()[0].size(), 1U);
  EXPECT_EQ(context.completions()[0][0], (ExtensionItem{Dictionary{{platform::SFExtensionMessageKey, kInactive}}}));
}

// A NaN gain or an infinite earlyReflections cannot be encoded as JSON, so the reply item is left
// without userInfo. A default Response encodes as the inactive reply.
TEST(SafariReplyItem, ResponseThatCannotBeEncodedLeavesTheItemWithoutUserInfo) {
  BrowserExtensionBridge::Mix mix;
  mix.gain = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(safari_extension::replyItem(Response(true, {{"7", mix}})).userInfo.has_value());

  mix.gain = 0.5F;
  mix.earlyReflections = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(safari_extension::replyItem(Response(true, {{"7", mix}})).userInfo.has_value());

  EXPECT_EQ(safari_extension::replyItem(Response()).userInfo,
            (Dictionary{{platform::SFExtensionMessageKey, kInactive}}));
}

TEST(SafariWebExtensionHandler, AnswersThroughTheSafariBridge) {
  // A main bundle without settings leaves the Safari bridge without a mailbox.
  platform::InfoDictionary noSettings;
  // The scoped info replaces the main bundle's info dictionary for this test, so the shared bridge
  // finds no settings.
  platform::ScopedMainBundleInfo scopedInfo(noSettings);
  // A precondition: without a directory the shared bridge can only answer inactive.
  ASSERT_FALSE(BrowserExtensionBridge::shared().directory().has_value());

  SafariWebExtensionHandler handler;
  ExtensionContext context = request(userInfo(report({tab(7)}), kProfile));
  // beginRequest answers through the shared bridge, so even this valid request gets the inactive
  // reply.
  handler.beginRequest(context);
  ASSERT_EQ(context.completions().size(), 1U);
  ASSERT_EQ(context.completions()[0].size(), 1U);
  EXPECT_EQ(context.completions()[0][0].userInfo, (Dictionary{{platform::SFExtensionMessageKey, kInactive}}));
}

}  // namespace
}  // namespace ovra
