/*
 * Copies the built bundle below the temporary root and makes fake browser bundles whose executable
 * is a copy of the built launcher.
 */
#include "tests/support/installed_host.h"

#include "tests/support/fake_bundle.h"

namespace ovra::testing {

namespace fs = std::filesystem;

InstalledHost::InstalledHost(const fs::path& builtBundle, const fs::path& builtLauncher) : launcher_(builtLauncher) {
  fs::create_directories(app.parent_path());
  // copy_symlinks copies the bundle's symbolic links as links rather than the files they point to.
  fs::copy(builtBundle, app, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

fs::path InstalledHost::browser(const std::string& name, std::string_view identifier, const fs::path& folder) const {
  const auto bundle = makeBundle(root.path() / folder / (name + ".app"), identifier);
  const auto executable = bundle / "Contents/MacOS" / name;
  // With no copy options, copy_file throws if the executable already exists, so each name and
  // folder pair can be used once per root.
  fs::copy_file(launcher_, executable);
  return executable;
}

}  // namespace ovra::testing
