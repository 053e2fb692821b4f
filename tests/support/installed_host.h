#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/temporary_directory.h"

namespace ovra::testing {

// The built application bundle copied to "<root>/Applications/Ovra.app" (nothing may tie the
// host to the build tree), a home at "<root>/home" (not created), and fake browsers to start the
// real host the way a browser does.  The built programs' paths come from the test program's
// compile definitions, never from this machine.
class InstalledHost {
 public:
  InstalledHost(const std::filesystem::path& builtBundle, const std::filesystem::path& builtLauncher);

  // A fake browser: the launcher as "<folder>/<name>.app/Contents/MacOS/<name>" below the root,
  // in a bundle named `identifier`.  Returns the executable.
  std::filesystem::path browser(const std::string& name, std::string_view identifier,
                                const std::filesystem::path& folder = "Applications") const;

  TemporaryDirectory root;
  std::filesystem::path app = root / "Applications/Ovra.app";
  std::filesystem::path host = app / "Contents/MacOS/OvraBrowserHost";
  std::filesystem::path home = root / "home";

 private:
  std::filesystem::path launcher_;
};

}  // namespace ovra::testing
