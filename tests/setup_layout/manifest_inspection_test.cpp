/*
 * Checks inspectManifests, which takes the manifest places a browser searches in order, whether
 * the browser is Firefox, this application's host path and the extension identity. It reports the
 * places searched, the manifest it would use and a list of findings. The fixture builds a
 * temporary root holding two executable host scripts and a plain file, and lists one user and two
 * system-wide manifest places below it. Each case writes its manifests into those places, runs the
 * inspection, and compares the chosen manifest and the kinds of findings in order.
 */
#include "setup/internal/manifest_inspection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"

namespace ovra::setup {
namespace {

namespace fs = std::filesystem;
using Kind = BrowserExtensionSetup::ManifestFinding::Kind;
using testing::TemporaryDirectory;
using testing::writeFile;

// Written into the allowed origins of the Chromium form and passed to inspectManifests as the
// identity expected there.
constexpr const char* kIdentity = "kfkdgahgohbhjjmkbgeimnmcfonbbhpb";

// A user manifest place and two system-wide ones, this application's host and another one.
class ManifestInspectionTest : public ::testing::Test {
 protected:
  // owner_all gives the owner read, write and execute, so both hosts can pass an executable check;
  // notExecutable gets no such permission change.
  ManifestInspectionTest() {
    for (const auto& host : {thisHost, otherHost}) {
      fs::create_directories(host.parent_path());
      writeFile(host, "#!/bin/sh\n");
      fs::permissions(host, fs::perms::owner_all);
    }
    writeFile(notExecutable, "");
  }

  // allowed must be a complete "key":[...] pair; the remaining fields default to the values the
  // passing cases treat as right.
  std::string manifest(const fs::path& host, const std::string& allowed, const std::string& name = "com.ovra.app",
                       const std::string& type = "stdio") const {
    return "{" + allowed + ",\"description\":\"Ovra browser audio\",\"name\":\"" + name + "\",\"path\":\"" +
           host.string() + "\",\"type\":\"" + type + "\"}";
  }
  std::string chromium(const fs::path& host) const {
    return manifest(host, std::string("\"allowed_origins\":[\"chrome-extension://") + kIdentity + "/\"]");
  }
  std::string firefox(const fs::path& host) const {
    return manifest(host,
                    "\"allowed_extensions\":[\"" + std::string(BrowserExtensionSetup::firefoxExtensionID) + "\"]");
  }

  // Declared before the paths so it is constructed first; every path member is derived from it in
  // declaration order.
  TemporaryDirectory root;
  fs::path thisHost = root / "Ovra.app/Contents/MacOS/OvraBrowserHost";
  fs::path otherHost = root / "usr/lib/ovra/Ovra.app/Contents/MacOS/OvraBrowserHost";
  fs::path notExecutable = root / "plain-file";
  std::vector<fs::path> searched = {root / "user/com.ovra.app.json", root / "system1/com.ovra.app.json",
                                    root / "system2/com.ovra.app.json"};
};

TEST_F(ManifestInspectionTest, TheBrowsersManifestIsCheckedAgainstThisApplication) {
  struct Case {
    const char* label;
    bool firefox;
    std::vector<std::optional<std::string>> files;  // user, system1, system2
    std::optional<std::size_t> used;                // index into `searched`
    std::vector<Kind> findings;
  };
  // 2 << 20 is 2,097,152 spaces, which the case expects to be refused as unreadable.
  const std::string big(2 << 20, ' ');
  const std::vector<Case> cases = {
      {"the user's manifest, as registered", false, {chromium(thisHost)}, 0, {}},
      {"Firefox's form", true, {firefox(thisHost)}, 0, {}},
      {"no user manifest: the first system-wide one", false, {std::nullopt, std::nullopt, chromium(thisHost)}, 2, {}},
      {"a broken user manifest hides a good system-wide one",
       false,
       {"{\"name\":", chromium(thisHost)},
       0,
       {Kind::notAnObject}},
      {"nowhere", false, {}, std::nullopt, {Kind::missing}},
      {"too large to be a manifest", false, {big}, 0, {Kind::unreadable}},
      {"a JSON array", false, {"[]"}, 0, {Kind::notAnObject}},
      {"another host name",
       false,
       {manifest(thisHost, "\"allowed_origins\":[]", "com.ovra")},
       0,
       {Kind::wrongName, Kind::callerNotAllowed}},
      {"another type",
       false,
       {manifest(thisHost, std::string("\"allowed_origins\":[\"chrome-extension://") + kIdentity + "/\"]",
                 "com.ovra.app", "socket")},
       0,
       {Kind::wrongType}},
      {"a relative host path", false, {chromium("OvraBrowserHost")}, 0, {Kind::hostNotAbsolute}},
      {"a host that is not executable", false, {chromium(notExecutable)}, 0, {Kind::hostNotExecutable}},
      {"a host that is gone", false, {chromium(root / "gone")}, 0, {Kind::hostNotExecutable}},
      {"another installation's host", false, {chromium(otherHost)}, 0, {Kind::notThisHost}},
      {"the Chromium form for Firefox", true, {chromium(thisHost)}, 0, {Kind::callerNotAllowed}},
      {"another extension's origin",
       false,
       {manifest(thisHost, "\"allowed_origins\":[\"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/\"]")},
       0,
       {Kind::callerNotAllowed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Removing all three parent folders undoes the previous case, so each case sees only its own
    // files.
    for (const auto& place : searched) fs::remove_all(place.parent_path());
    for (std::size_t index = 0; index < c.files.size(); ++index) {
      if (!c.files[index]) continue;
      fs::create_directories(searched[index].parent_path());
      writeFile(searched[index], *c.files[index]);
    }
    const auto inspection = inspectManifests(searched, c.firefox, thisHost, std::string(kIdentity));
    EXPECT_EQ(inspection.searched, searched);
    EXPECT_EQ(inspection.manifest, c.used ? std::optional<fs::path>(searched[*c.used]) : std::nullopt);
    std::vector<Kind> kinds;
    for (const auto& finding : inspection.findings) {
      kinds.push_back(finding.kind);
      // Each finding's message must contain the path of the manifest it concerns.
      EXPECT_NE(finding.message.find(finding.manifest.string()), std::string::npos) << finding.message;
    }
    EXPECT_EQ(kinds, c.findings);
    // reachable() must hold exactly when there are no findings.
    EXPECT_EQ(inspection.reachable(), c.findings.empty());
  }
}

// The manifest names otherHost, which would be notThisHost if thisHost were given; with nullopt it
// is accepted until the host file itself is removed.
TEST_F(ManifestInspectionTest, WhatCannotBeKnownIsNotComparedButNeverCountsAsReachable) {
  fs::create_directories(searched[0].parent_path());
  writeFile(searched[0], chromium(otherHost));
  // Without a known host or identity, the manifest's own host must still be there to run.
  EXPECT_TRUE(inspectManifests(searched, false, std::nullopt, std::nullopt).reachable());
  // Removing otherHost affects only this test, since each TEST_F gets a fresh fixture.
  fs::remove(otherHost);
  EXPECT_FALSE(inspectManifests(searched, false, std::nullopt, std::nullopt).reachable());
  // A browser without native messaging has nowhere to look and nothing to reach.
  const auto none = inspectManifests({}, false, thisHost, std::string(kIdentity));
  EXPECT_FALSE(none.reachable());
}

}  // namespace
}  // namespace ovra::setup
