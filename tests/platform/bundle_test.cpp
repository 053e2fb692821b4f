/*
 * Exercises opening bundle directories and reading CFBundleIdentifier from Contents/Info.plist,
 * plus the process-wide main executable path and main bundle info. The scoped substitutes replace
 * those two process-wide answers only while they live, and the tests compare addresses to show the
 * info dictionary is the same object before, during and after a substitution.
 */
#include "platform/bundle.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/fake_bundle.h"
#include "tests/support/temporary_directory.h"

namespace ovra::platform {
namespace {

class BundleTest : public ::testing::Test {
 protected:
  // Writes Contents/Info.plist with the CFBundleIdentifier key followed by the raw element given,
  // so a test can supply a string or any other plist type.
  void makeBundle(const std::filesystem::path& bundle, std::string_view identifierElement) {
    std::filesystem::create_directories(bundle / "Contents");
    testing::writeFile(bundle / "Contents" / "Info.plist",
                       testing::infoPlist("<key>CFBundleIdentifier</key>" + std::string(identifierElement)));
  }
  testing::TemporaryDirectory dir;
};

TEST_F(BundleTest, OpensADirectoryAndReadsItsIdentifier) {
  makeBundle(dir / "Browser.app", "<string>com.example.browser</string>");
  const auto bundle = openBundle(dir / "Browser.app");
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->url, dir / "Browser.app");
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.browser");
}

TEST_F(BundleTest, IdentifierIsAbsentUnlessItIsAString) {
  makeBundle(dir / "Number.app", "<integer>5</integer>");
  std::filesystem::create_directories(dir / "Bare.app");
  std::filesystem::create_directories(dir / "Broken.app" / "Contents");
  testing::writeFile(dir / "Broken.app" / "Contents" / "Info.plist", "<plist><dict>");
  // All three open as bundles yet have no identifier: a non-string value, no Info.plist at all,
  // and a plist that does not parse.
  for (const char* name : {"Number.app", "Bare.app", "Broken.app"}) {
    const auto bundle = openBundle(dir / name);
    ASSERT_TRUE(bundle.has_value()) << name;
    EXPECT_EQ(bundle->bundleIdentifier(), std::nullopt) << name;
  }
}

TEST_F(BundleTest, OnlyDirectoriesOpen) {
  testing::writeFile(dir / "File.app", "");
  // A regular file, a missing path and an empty path all yield no bundle.
  EXPECT_FALSE(openBundle(dir / "File.app").has_value());
  EXPECT_FALSE(openBundle(dir / "Missing.app").has_value());
  EXPECT_FALSE(openBundle("").has_value());
}

TEST(MainBundleTest, MainExecutableIsThisProgram) {
  const auto executable = mainExecutable();
  ASSERT_TRUE(executable.has_value());
  // On Linux the running image is reached through the /proc/self/exe link; canonical resolves it
  // so the two paths compare equal.
  EXPECT_EQ(*executable, std::filesystem::canonical("/proc/self/exe"));
}

TEST(MainBundleTest, SubstituteExecutableIsReportedUntilRemovedAndLeavesTheInfoAlone) {
  const auto real = mainExecutable();
  const InfoDictionary& realInfo = mainBundleInfo();
  // The substitute path need not exist; it is only reported back.
  const std::filesystem::path substitute = "/Applications/Ovra.app/Contents/MacOS/Ovra";
  {
    ScopedMainExecutable scoped(substitute);
    EXPECT_EQ(mainExecutable(), substitute);
    // Same address: substituting the executable does not make the info dictionary be read again.
    EXPECT_EQ(&mainBundleInfo(), &realInfo);
  }
  EXPECT_EQ(mainExecutable(), real);
}

TEST(MainBundleTest, SubstituteInfoIsUsedUntilRemoved) {
  const InfoDictionary& real = mainBundleInfo();
  EXPECT_EQ(&mainBundleInfo(), &real);  // read once
  InfoDictionary substitute;
  substitute.set("OvraSafariAppGroup", std::string("group.test"));
  {
    ScopedMainBundleInfo scoped(substitute);
    EXPECT_EQ(mainBundleInfo().string("OvraSafariAppGroup"), "group.test");
  }
  // Once the scope ends, the original dictionary object is returned again, at the same address.
  EXPECT_EQ(&mainBundleInfo(), &real);
}

}  // namespace
}  // namespace ovra::platform
