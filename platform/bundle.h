#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/info_dictionary.h"

namespace ovra::platform {

// A bundle is a directory (by convention ending in ".app" or ".bundle") whose Info dictionary
// is "Contents/Info.plist".
struct Bundle {
  std::filesystem::path url;
  InfoDictionary info;

  // "CFBundleIdentifier" when it is a string.
  [[nodiscard]] std::optional<std::string> bundleIdentifier() const;
};

// Opens the bundle at `directory`: empty when it is not a directory.  A directory without a
// readable Info.plist opens with an empty Info dictionary.
[[nodiscard]] std::optional<Bundle> openBundle(const std::filesystem::path& directory);

// The running program's executable, symbolic links resolved; empty when unknown.
[[nodiscard]] std::optional<std::filesystem::path> mainExecutable();

// The running program's main bundle: the directory three levels above its executable
// ("X.app/Contents/MacOS/prog" gives "X.app").  Its Info dictionary is read once.
[[nodiscard]] const InfoDictionary& mainBundleInfo();

// Tests substitute the main bundle's Info dictionary here; nullptr restores the real one.  The
// dictionary must outlive its installation.  Never used in production code paths.
void setMainBundleInfoForTesting(const InfoDictionary* info);

class ScopedMainBundleInfo {
 public:
  explicit ScopedMainBundleInfo(const InfoDictionary& info) { setMainBundleInfoForTesting(&info); }
  ~ScopedMainBundleInfo() { setMainBundleInfoForTesting(nullptr); }
  ScopedMainBundleInfo(const ScopedMainBundleInfo&) = delete;
  ScopedMainBundleInfo& operator=(const ScopedMainBundleInfo&) = delete;
};

// Tests substitute the location that mainExecutable() reports; nullptr restores the real one.
// The main bundle's Info dictionary is not affected (see setMainBundleInfoForTesting).  The
// path must outlive its installation.  Never used in production code paths.
void setMainExecutableForTesting(const std::filesystem::path* executable);

class ScopedMainExecutable {
 public:
  explicit ScopedMainExecutable(const std::filesystem::path& executable) { setMainExecutableForTesting(&executable); }
  ~ScopedMainExecutable() { setMainExecutableForTesting(nullptr); }
  ScopedMainExecutable(const ScopedMainExecutable&) = delete;
  ScopedMainExecutable& operator=(const ScopedMainExecutable&) = delete;
};

}  // namespace ovra::platform
