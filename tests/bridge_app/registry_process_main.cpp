#include <gtest/gtest.h>

#include "bridge/browser_extension_bridge.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "setup/browser_extension_setup.h"
#include "tests/bridge_app/registry_process.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/temporary_directory.h"

namespace ovra::testing {

platform::ManualClock processClock{725760000};

}  // namespace ovra::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Before anything reaches the registry: its mailboxes follow the home of their first use,
  // and the Safari bridge stays inert without an application group or development build.
  ovra::testing::TemporaryDirectory home;
  const ovra::testing::ScopedEnvironmentVariable scopedHome("HOME", home.path().string());
  const ovra::platform::InfoDictionary info;
  ovra::platform::ScopedMainBundleInfo scopedInfo(info);
  ovra::platform::ScopedClock scopedClock(ovra::testing::processClock);
  const int status = RUN_ALL_TESTS();
  // The bridges outlive main: none may still be writing while the home it made is removed and the
  // clock and bundle it stood in are taken back, nor while the leak check stops every thread.
  ovra::BrowserExtensionBridge::shared().waitUntilIdle();
  for (const auto& browser : ovra::BrowserExtensionSetup::nativeBrowsers()) {
    ovra::BrowserExtensionBridge::bridge(browser.bundleID)->waitUntilIdle();
  }
  return status;
}
