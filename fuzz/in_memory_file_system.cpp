/*
 * Keeps files in a sorted map from path text to bytes, mode and modification date, and directories
 * in a sorted set of path texts, with one mutex taken by every public method. Paths become keys
 * through key(), which only drops trailing slashes. Writes need the parent key in the directory
 * set, and failures throw std::system_error with an errno value.
 */
#include "fuzz/in_memory_file_system.h"

#include <cerrno>
#include <iterator>
#include <system_error>

#include "platform/clock.h"

namespace ovra::fuzz {
namespace {

[[noreturn]] void throwErrno(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Everything before the last slash: "/a/b" gives "/a", "/a" gives "/", and a bare name gives an
// empty view, which is never a directory key.
std::string_view parentOf(std::string_view key) {
  const auto slash = key.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? key.substr(0, 1) : key.substr(0, slash);
}

}  // namespace

// Paths are compared as written, less a trailing separator: lookups then allocate nothing, which
// under the sanitizers is most of what a lookup would cost.
std::string_view InMemoryFileSystem::key(const std::filesystem::path& path) {
  // Drops trailing slashes but keeps a lone "/", so "/a/" and "/a" are one key; the view points
  // into `path` and must not outlive it.
  std::string_view text = path.native();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return text;
}

void InMemoryFileSystem::clear() {
  const std::lock_guard lock(mutex_);
  files_.clear();
  directories_.clear();
}

void InMemoryFileSystem::clearFilesExcept(std::string_view kept) {
  const std::lock_guard lock(mutex_);
  // erase returns the next entry, so each branch advances; stored keys are never empty, so an
  // empty `kept` keeps no file.
  for (auto file = files_.begin(); file != files_.end();) {
    file = file->first == kept ? std::next(file) : files_.erase(file);
  }
}

void InMemoryFileSystem::put(const std::filesystem::path& path, std::optional<std::string_view> bytes) {
  const std::lock_guard lock(mutex_);
  const std::string_view name = key(path);
  // Only a missing value removes, and it needs no parent; an empty string still writes an empty
  // file.
  if (!bytes) {
    if (const auto found = files_.find(name); found != files_.end()) files_.erase(found);
    return;
  }
  if (!isDirectory(parentOf(name))) throwErrno(ENOENT, "put");
  files_.insert_or_assign(std::string(name), File{std::string(*bytes), platform::kPrivateFileMode, platform::now()});
}

std::optional<std::string> InMemoryFileSystem::get(const std::filesystem::path& path) const {
  const std::lock_guard lock(mutex_);
  const auto found = files_.find(key(path));
  if (found == files_.end()) return std::nullopt;
  return found->second.bytes;
}

std::optional<std::string_view> InMemoryFileSystem::view(const std::filesystem::path& path) const {
  const std::lock_guard lock(mutex_);
  const auto found = files_.find(key(path));
  if (found == files_.end()) return std::nullopt;
  return std::string_view(found->second.bytes);
}

bool InMemoryFileSystem::holds(const std::filesystem::path& path, std::string_view bytes) const {
  const std::lock_guard lock(mutex_);
  const auto found = files_.find(key(path));
  return found != files_.end() && found->second.bytes == bytes;
}

std::optional<std::uint64_t> InMemoryFileSystem::fileSize(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  const auto found = files_.find(key(path));
  if (found == files_.end()) return std::nullopt;
  return found->second.bytes.size();
}

std::optional<std::string> InMemoryFileSystem::readFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
  const std::lock_guard lock(mutex_);
  const auto found = files_.find(key(path));
  // A file over maxBytes reads as absent, like a missing one; a file of exactly maxBytes is
  // returned.
  if (found == files_.end() || found->second.bytes.size() > maxBytes) return std::nullopt;
  return found->second.bytes;
}

std::optional<std::vector<std::string>> InMemoryFileSystem::listDirectory(const std::filesystem::path& directory) {
  const std::lock_guard lock(mutex_);
  const std::string_view name = key(directory);
  if (!isDirectory(name)) return std::nullopt;
  // The root already ends in a slash, so its prefix stays "/" rather than "//".
  const std::string prefix = name == "/" ? std::string(name) : std::string(name) + "/";
  std::vector<std::string> entries;
  // For prefix "/a/", "/a/b" is direct while "/a/" itself and "/a/b/c" are not.
  const auto direct = [&](const std::string& entry) {
    return entry.size() > prefix.size() && entry.starts_with(prefix) &&
           entry.find('/', prefix.size()) == std::string::npos;
  };
  // Keys with the prefix sit together in sorted order, so the scan starts at lower_bound and stops
  // at the first key without it; files are listed before directories.
  for (auto file = files_.lower_bound(prefix); file != files_.end() && file->first.starts_with(prefix); ++file) {
    if (direct(file->first)) entries.push_back(file->first.substr(prefix.size()));
  }
  for (auto child = directories_.lower_bound(prefix); child != directories_.end() && child->starts_with(prefix);
       ++child) {
    if (direct(*child)) entries.push_back(child->substr(prefix.size()));
  }
  return entries;
}

void InMemoryFileSystem::createDirectories(const std::filesystem::path& directory, mode_t) {
  const std::lock_guard lock(mutex_);
  const std::string_view name = key(directory);
  if (name.empty()) throwErrno(ENOENT, "createDirectories");
  std::vector<std::string> missing;
  // Walks up until it meets an existing directory, collecting each missing level: "/h/m" with only
  // "/" present collects "/h/m", then "/h".
  for (std::string_view current = name; !current.empty() && !isDirectory(current); current = parentOf(current)) {
    // A file where a directory should be: nothing can be created there or below it.
    if (files_.contains(current)) throwErrno(current == name ? EEXIST : ENOTDIR, "mkdir");
    missing.emplace_back(current);
    // The root is its own parent, so without this stop the walk would never end.
    if (current == "/") break;
  }
  // Inserted only after the whole chain is checked, so a file met part way adds no directory.
  directories_.insert(missing.begin(), missing.end());
}

void InMemoryFileSystem::replaceAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  const std::lock_guard lock(mutex_);
  const std::string_view name = key(target);
  const auto slash = name.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // key("/") stays "/", whose last component is empty, so the root is refused here.
  if (file.empty() || file == "." || file == "..") throwErrno(EINVAL, "replaceAtomically");
  // A missing parent is ENOTDIR when a file stands there, else ENOENT; every check precedes the
  // change, so a failure leaves the target as it was.
  if (!isDirectory(parentOf(name))) throwErrno(files_.contains(parentOf(name)) ? ENOTDIR : ENOENT, "mkostemp");
  if (isDirectory(name)) throwErrno(EISDIR, "rename");
  // As rename(2) does, the replacement keeps nothing of the old file, its mode included.
  if (const auto found = files_.find(name); found != files_.end()) {
    found->second = File{std::string(bytes), mode, platform::now()};
  } else {
    files_.emplace(std::string(name), File{std::string(bytes), mode, platform::now()});
  }
}

bool InMemoryFileSystem::isExecutableFile(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  const auto found = files_.find(key(path));
  // 0100 is the owner-execute bit, the only one consulted.
  return found != files_.end() && (found->second.mode & 0100) != 0;
}

std::optional<platform::Date> InMemoryFileSystem::modificationDate(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  if (const auto found = files_.find(key(path)); found != files_.end()) return found->second.modified;
  return std::nullopt;
}

void InMemoryFileSystem::removeFile(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  const std::string_view name = key(path);
  // Directories are never removed: EISDIR comes before the lookup, and a missing path gives
  // ENOENT.
  if (isDirectory(name)) throwErrno(EISDIR, "unlink");
  const auto found = files_.find(name);
  if (found == files_.end()) throwErrno(ENOENT, "unlink");
  files_.erase(found);
}

}  // namespace ovra::fuzz
