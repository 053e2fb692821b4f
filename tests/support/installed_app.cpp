/*
 * Fills in the temporary layout the header declares: the home folder, an empty main executable,
 * and beside it a host that is a shell script with execute permission.
 */
#include "tests/support/installed_app.h"

#include <string>

#include "setup/browser_extension_setup.h"

namespace ovra::testing {

namespace fs = std::filesystem;

InstalledApp::InstalledApp() {
  fs::create_directories(home);
  fs::create_directories(executable.parent_path());
  writeFile(executable, "");
  writeFile(host, "#!/bin/sh\n");
  // Only the host gets execute bits; the main executable keeps whatever mode writeFile gave it.
  fs::permissions(host, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  info.set(std::string(BrowserExtensionSetup::extensionIDKey), std::string(kIdentity));
}

}  // namespace ovra::testing
