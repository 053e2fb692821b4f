#include <gtest/gtest.h>

#include "platform/bundle.h"
#include "platform/clock.h"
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
  return RUN_ALL_TESTS();
}
