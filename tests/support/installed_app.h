#pragma once

#include <filesystem>

#include "platform/bundle.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/temporary_directory.h"

namespace ovra::testing {

// What registration needs, made up in a temporary directory for the lifetime of the object: a
// home (HOME points at it) and an application bundle whose main executable has an executable
// host beside it, installed as the process's main bundle with a valid Chromium extension
// identity.  A test changes `info` or the files to take a piece away.
class InstalledApp {
 public:
  static constexpr const char* kIdentity = "mghakifkdcnhjkeepghgklmnpfgmpfbg";

  InstalledApp();

  TemporaryDirectory root;
  std::filesystem::path home = root / "home";
  std::filesystem::path executable = root / "Ovra.app/Contents/MacOS/Ovra";
  std::filesystem::path host = root / "Ovra.app/Contents/MacOS/OvraBrowserHost";
  ScopedEnvironmentVariable scopedHome{"HOME", home.string()};
  platform::ScopedMainExecutable scopedExecutable{executable};
  platform::InfoDictionary info;
  platform::ScopedMainBundleInfo scopedInfo{info};
};

}  // namespace ovra::testing
