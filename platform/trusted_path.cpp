#include "platform/trusted_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <system_error>

namespace ovra::platform {
namespace {

using Reason = UntrustedEntry::Reason;

// Links followed on one walk before it counts as a loop, as Linux counts them.
constexpr int kMaxSymbolicLinks = 40;

UntrustedEntry uninspectable(std::filesystem::path path, int error) {
  return UntrustedEntry{.path = std::move(path), .reason = Reason::cannotInspect, .error = error};
}

std::optional<UntrustedEntry> judge(const std::filesystem::path& path, const struct stat& info, uid_t user) {
  // Root may change anything anyway: trusting what it owns costs nothing, and system folders
  // are its.
  if (info.st_uid != user && info.st_uid != 0) {
    return UntrustedEntry{path, Reason::ownedByAnotherUser, info.st_uid, info.st_mode, 0};
  }
  // Group-writable counts even where the group is the user's own: whether anyone else is in it
  // is the administrator's to change at any time.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return UntrustedEntry{path, Reason::writableByOthers, info.st_uid, info.st_mode, 0};
  }
  return std::nullopt;
}

// Whether `ancestor` lies strictly above `path`; both absolute and free of links and dots.
bool isAbove(const std::filesystem::path& ancestor, const std::filesystem::path& path) {
  auto below = path.begin();
  for (const auto& part : ancestor) {
    if (below == path.end() || *below != part) return false;
    ++below;
  }
  return below != path.end();
}

}  // namespace

std::optional<UntrustedEntry> untrustedEntryOnPath(const std::filesystem::path& top,
                                                   const std::filesystem::path& path) {
  if (!path.is_absolute()) return uninspectable(path, EINVAL);
  const uid_t user = ::geteuid();

  const std::unique_ptr<char, decltype(&std::free)> resolvedTop(::realpath(top.c_str(), nullptr), &std::free);
  if (!resolvedTop) {
    // No home, no folder below it: nothing there to be swapped.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return uninspectable(top, errno);
  }
  const std::filesystem::path home(resolvedTop.get());

  // Where the walk stands (a folder already judged, or one above the home) and the names still
  // to walk from there.
  std::filesystem::path current;
  std::deque<std::string> rest;
  const auto relative = path.lexically_normal().lexically_relative(top.lexically_normal());
  if (!relative.empty() && *relative.begin() != "..") {
    struct stat info {};
    if (::stat(home.c_str(), &info) != 0) return uninspectable(home, errno);
    if (auto untrusted = judge(home, info, user)) return untrusted;
    current = home;
    for (const auto& part : relative) rest.push_back(part.string());
  } else {
    current = "/";
    for (const auto& part : path.relative_path()) rest.push_back(part.string());
  }

  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // `current` holds no link, so its parent is the real one.
      current = current.parent_path();
      continue;
    }
    std::filesystem::path entry = current / name;
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) {
      if (errno == ENOENT) return std::nullopt;
      return uninspectable(entry, errno);
    }
    if (S_ISLNK(info.st_mode)) {
      // A link itself need not be judged: only who may write its folder can replace it, and that
      // folder has been judged already.  Where it leads is walked as if written in its place.
      if (++links > kMaxSymbolicLinks) return uninspectable(entry, ELOOP);
      std::error_code error;
      const auto target = std::filesystem::read_symlink(entry, error);
      if (error) return uninspectable(entry, error.value());
      const auto parts = target.relative_path();
      rest.insert(rest.begin(), parts.begin(), parts.end());
      if (target.is_absolute()) current = "/";
      continue;
    }
    if (!isAbove(entry, home)) {
      if (auto untrusted = judge(entry, info, user)) return untrusted;
    }
    if (!S_ISDIR(info.st_mode)) return std::nullopt;
    current = std::move(entry);
  }
  return std::nullopt;
}

}  // namespace ovra::platform
