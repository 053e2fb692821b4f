#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/internal/atomic_replace.h"
#include "platform/internal/file_descriptor.h"
#include "platform/write_all.h"

namespace ovra::platform {

namespace internal {

namespace {
constexpr std::string_view kTemporarySuffix = ".tmp-";
// mkstemp's placeholders, which it fills with letters and digits.
constexpr std::string_view kPlaceholders = "XXXXXX";
}  // namespace

std::string temporaryFileTemplate(std::string_view targetName) {
  // 255 bytes per name: "." + name + ".tmp-XXXXXX" must fit.
  constexpr std::size_t kMaxEmbeddedName = 200;
  std::string name = ".";
  name.append(targetName.substr(0, kMaxEmbeddedName));
  name.append(kTemporarySuffix);
  name.append(kPlaceholders.size(), 'X');
  return name;
}

std::optional<std::string_view> temporaryFileTarget(std::string_view entryName) {
  const std::size_t fixed = 1 + kTemporarySuffix.size() + kPlaceholders.size();
  if (entryName.size() <= fixed || entryName.front() != '.') return std::nullopt;
  const std::string_view filled = entryName.substr(entryName.size() - kPlaceholders.size());
  const std::string_view suffix =
      entryName.substr(entryName.size() - kPlaceholders.size() - kTemporarySuffix.size(), kTemporarySuffix.size());
  if (suffix != kTemporarySuffix) return std::nullopt;
  const bool placeholderLike = std::all_of(filled.begin(), filled.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  if (!placeholderLike) return std::nullopt;
  return entryName.substr(1, entryName.size() - fixed);
}

}  // namespace internal

namespace {

[[noreturn]] void throwErrno(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Closes a directory stream on scope exit.
struct DirectoryCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

using internal::FileDescriptor;

class SystemFileSystem final : public FileSystem {
 public:
  std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
  }

  std::optional<std::string> readFile(const std::filesystem::path& path, std::uint64_t maxBytes) override {
    // O_NONBLOCK: opening a FIFO put in place of a file must not hang the reader; it is then
    // rejected as not regular.  Regular files ignore the flag.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const std::uint64_t expected = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (expected > maxBytes) return std::nullopt;

    // Read straight into the result, sized for the file plus one byte: a file that has grown
    // past the limit since it was measured shows up without a read past that byte.
    std::string content;
    content.reserve(static_cast<std::size_t>(std::min(expected, maxBytes) + 1 + kReadSlack));
    content.resize(static_cast<std::size_t>(std::min(expected, maxBytes) + 1));
    std::uint64_t total = 0;
    while (true) {
      if (total == content.size()) {
        if (total > maxBytes) return std::nullopt;
        const std::uint64_t grown = std::min<std::uint64_t>(maxBytes + 1, std::max<std::uint64_t>(total * 2, 4096));
        content.resize(static_cast<std::size_t>(grown));
      }
      const ssize_t got = ::read(fd.get(), content.data() + total, content.size() - static_cast<std::size_t>(total));
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (got == 0) break;
      total += static_cast<std::uint64_t>(got);
      if (total > maxBytes) return std::nullopt;
      // A regular file read up to the size it had when opened, and not further in the same call,
      // is at its end: the read that would say so is spared.  Mailbox files are only ever
      // replaced, never written in place, so the open file does not change meanwhile.
      if (total == expected && total < content.size()) break;
    }
    content.resize(static_cast<std::size_t>(total));
    return content;
  }

  std::optional<std::vector<std::string>> listDirectory(const std::filesystem::path& directory) override {
    const std::unique_ptr<DIR, DirectoryCloser> dir(::opendir(directory.c_str()));
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    bool failed = false;
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        failed = errno != 0;
        break;
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    if (failed) return std::nullopt;
    return names;
  }

  void createDirectories(const std::filesystem::path& directory, mode_t mode) override {
    if (directory.empty()) throwErrno(ENOENT, "createDirectories");
    std::filesystem::path current;
    // The folder that failed, so that a person is told which one of the several this makes.
    const auto fail = [&current](int error, const char* what) {
      throw std::filesystem::filesystem_error(what, current, std::error_code(error, std::generic_category()));
    };
    for (auto component = directory.begin(); component != directory.end(); ++component) {
      if (component->empty()) continue;  // a trailing separator
      current /= *component;
      if (isDirectory(current)) continue;
      if (::mkdir(current.c_str(), mode) != 0) {
        int error = errno;
        // Someone else may have made it in the meantime.
        if (error == EEXIST && isDirectory(current)) continue;
        // A file where a parent should be: nothing can be created below it.
        if (error == EEXIST && std::next(component) != directory.end()) error = ENOTDIR;
        fail(error, "mkdir");
      }
      // mkdir narrows the mode by the umask; the caller asked for exactly this one.
      if (::chmod(current.c_str(), mode) != 0) fail(errno, "chmod");
    }
  }

  void replaceAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) override {
    // Split as text: the path's own filename() and parent_path() build a path of components
    // each, several allocations on every store of a long-lived host.
    const std::string& whole = target.native();
    const std::size_t slash = whole.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view targetName = std::string_view(whole).substr(nameStart);
    if (targetName.empty() || targetName == "." || targetName == "..") {
      throwErrno(EINVAL, "replaceAtomically");
    }
    std::string temporary = whole.substr(0, nameStart);
    temporary += internal::temporaryFileTemplate(targetName);
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) throwErrno(errno, "mkostemp");

    auto fail = [&](int error, const char* what) {
      if (fd.get() >= 0) ::close(fd.release());
      ::unlink(temporary.c_str());
      throwErrno(error, what);
    };

    // mkostemp already creates the file owner-only (0600); skip the call for that mode.
    if (mode != 0600 && ::fchmod(fd.get(), mode) != 0) fail(errno, "fchmod");
    if (const int error = writeAll(fd.get(), bytes)) fail(error, "write");
    // close reports delayed write errors (network file systems, quotas).
    if (::close(fd.release()) != 0) fail(errno, "close");
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail(errno, "rename");
  }

  bool isExecutableFile(const std::filesystem::path& path) override {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
  }

  std::optional<Date> modificationDate(const std::filesystem::path& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
      // The one field whose name the two systems spell differently.
#if defined(__APPLE__)
    const timespec& modified = info.st_mtimespec;
#else
    const timespec& modified = info.st_mtim;
#endif
    return static_cast<double>(modified.tv_sec) + static_cast<double>(modified.tv_nsec) * 1e-9 - kUnixToReferenceDate;
  }

  void removeFile(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) throwErrno(errno, "unlink");
  }

 private:
  static bool isDirectory(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
};

std::atomic<FileSystem*> installedFileSystem{nullptr};

}  // namespace

std::optional<Date> FileSystem::modificationDate(const std::filesystem::path&) { return std::nullopt; }

void FileSystem::removeFile(const std::filesystem::path&) { throwErrno(ENOTSUP, "removeFile"); }

FileLock FileSystem::lockExclusive(const std::filesystem::path& path, mode_t mode, const LockPatience& patience) {
  return FileLock::exclusive(path, mode, patience);
}

FileSystem& systemFileSystem() {
  static SystemFileSystem instance;
  return instance;
}

FileSystem& fileSystem() {
  FileSystem* installed = installedFileSystem.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : systemFileSystem();
}

void setFileSystem(FileSystem* fileSystem) { installedFileSystem.store(fileSystem, std::memory_order_release); }

}  // namespace ovra::platform
