/*
 * Opens bundles and reports the running program's executable and main Info dictionary, each of
 * these two with a process-wide test substitute kept in an atomic pointer. Readers load the
 * substitute and fall back to the real value when it is null. The real Info dictionary is built
 * once, on first use, from the real executable.
 */
#include "platform/bundle.h"

#include <sys/stat.h>

#include <atomic>

#include "platform/process.h"

namespace ovra::platform {

namespace {

// Null means no substitute; release stores pair with acquire loads, so a reader sees the
// substitute fully built.
std::atomic<const InfoDictionary*> mainBundleInfoOverride{nullptr};
std::atomic<const std::filesystem::path*> mainExecutableOverride{nullptr};

const InfoDictionary& realMainBundleInfo() {
  // Built once, thread-safely, on the first call; a later executable substitute never changes it.
  static const InfoDictionary info = [] {
    // The real executable even under a test's substitute: this is read once per process.
    const auto executable = currentExecutable();
    if (!executable) return InfoDictionary{};
    // "X.app/Contents/MacOS/prog": three levels up.
    const auto bundle = openBundle(executable->parent_path().parent_path().parent_path());
    return bundle ? bundle->info : InfoDictionary{};
  }();
  return info;
}

}  // namespace

std::optional<std::string> Bundle::bundleIdentifier() const { return info.string("CFBundleIdentifier"); }

std::optional<Bundle> openBundle(const std::filesystem::path& directory) {
  struct stat status {};
  // An empty path, a failed stat or an entry that is not a directory gives no bundle.
  if (directory.empty() || ::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return std::nullopt;
  }
  Bundle bundle;
  bundle.url = directory;
  bundle.info = InfoDictionary::fromFile(directory / "Contents" / "Info.plist").value_or(InfoDictionary{});
  return bundle;
}

std::optional<std::filesystem::path> mainExecutable() {
  if (const std::filesystem::path* substitute = mainExecutableOverride.load(std::memory_order_acquire)) {
    return *substitute;
  }
  return currentExecutable();
}

void setMainExecutableForTesting(const std::filesystem::path* executable) {
  mainExecutableOverride.store(executable, std::memory_order_release);
}

const InfoDictionary& mainBundleInfo() {
  if (const InfoDictionary* substitute = mainBundleInfoOverride.load(std::memory_order_acquire)) {
    return *substitute;
  }
  return realMainBundleInfo();
}

void setMainBundleInfoForTesting(const InfoDictionary* info) {
  mainBundleInfoOverride.store(info, std::memory_order_release);
}

}  // namespace ovra::platform
