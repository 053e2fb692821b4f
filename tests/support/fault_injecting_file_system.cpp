/*
 * Wraps another file system, forwarding each call to it while counting calls, planned failures and
 * successes per operation under one mutex. A test plans faults with failNth or failAlways; count()
 * runs at the start of every forwarded operation, bumps the call number and returns the planned
 * errno, or 0. Reading operations report a fault as an empty result or false, while
 * createDirectories and replaceAtomically throw std::system_error carrying that errno.
 */
#include "tests/support/fault_injecting_file_system.h"

#include <algorithm>
#include <system_error>

namespace ovra::testing {

// Returns "?" for a value outside the enumeration.
std::string_view name(FileOperation operation) {
  switch (operation) {
    case FileOperation::fileSize: return "fileSize";
    case FileOperation::readFile: return "readFile";
    case FileOperation::listDirectory: return "listDirectory";
    case FileOperation::createDirectory: return "createDirectory";
    case FileOperation::write: return "write";
    case FileOperation::rename: return "rename";
    case FileOperation::isExecutableFile: return "isExecutableFile";
  }
  return "?";
}

FaultInjectingFileSystem::FaultInjectingFileSystem(platform::FileSystem& inner) : ForwardingFileSystem(inner) {}

void FaultInjectingFileSystem::failNth(FileOperation operation, std::uint64_t nth, int error) {
  const std::lock_guard lock(mutex_);
  // nth counts from the calls made so far: after 3 calls, failNth(op, 1, e) fails call 4 and no
  // other.
  faults_.push_back({operation, calls_[static_cast<std::size_t>(operation)] + nth, error});
}

void FaultInjectingFileSystem::failAlways(FileOperation operation, int error) {
  const std::lock_guard lock(mutex_);
  // A call number of 0 matches every call until clear().
  faults_.push_back({operation, 0, error});
}

void FaultInjectingFileSystem::clear() {
  const std::lock_guard lock(mutex_);
  faults_.clear();
}

std::uint64_t FaultInjectingFileSystem::calls(FileOperation operation) const {
  const std::lock_guard lock(mutex_);
  return calls_[static_cast<std::size_t>(operation)];
}

std::uint64_t FaultInjectingFileSystem::allCalls() const {
  const std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (const auto count : calls_) total += count;
  return total;
}

std::uint64_t FaultInjectingFileSystem::failures(FileOperation operation) const {
  const std::lock_guard lock(mutex_);
  return failures_[static_cast<std::size_t>(operation)];
}

std::uint64_t FaultInjectingFileSystem::succeeded(FileOperation operation) const {
  const std::lock_guard lock(mutex_);
  return succeeded_[static_cast<std::size_t>(operation)];
}

void FaultInjectingFileSystem::succeed(FileOperation operation) {
  const std::lock_guard lock(mutex_);
  ++succeeded_[static_cast<std::size_t>(operation)];
}

int FaultInjectingFileSystem::count(FileOperation operation) {
  const std::lock_guard lock(mutex_);
  const auto index = static_cast<std::size_t>(operation);
  const std::uint64_t call = ++calls_[index];
  // The first matching fault wins; faults stay listed after they fire, so a failNth fault simply
  // never matches again.
  const auto fault = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& planned) {
    return planned.operation == operation && (planned.call == 0 || planned.call == call);
  });
  if (fault == faults_.end()) return 0;
  ++failures_[index];
  return fault->error;
}

void FaultInjectingFileSystem::throwIfPlanned(FileOperation operation, const char* what) {
  if (const int error = count(operation)) throw std::system_error(error, std::generic_category(), what);
}

std::optional<std::uint64_t> FaultInjectingFileSystem::fileSize(const std::filesystem::path& path) {
  // On a planned fault the inner file system is not called and the errno is dropped; succeeded
  // counts only non-empty inner results.
  if (count(FileOperation::fileSize) != 0) return std::nullopt;
  auto size = ForwardingFileSystem::fileSize(path);
  if (size) succeed(FileOperation::fileSize);
  return size;
}

std::optional<std::string> FaultInjectingFileSystem::readFile(const std::filesystem::path& path,
                                                              std::uint64_t maxBytes) {
  if (count(FileOperation::readFile) != 0) return std::nullopt;
  auto bytes = ForwardingFileSystem::readFile(path, maxBytes);
  if (bytes) succeed(FileOperation::readFile);
  return bytes;
}

std::optional<std::vector<std::string>> FaultInjectingFileSystem::listDirectory(
    const std::filesystem::path& directory) {
  if (count(FileOperation::listDirectory) != 0) return std::nullopt;
  auto names = ForwardingFileSystem::listDirectory(directory);
  if (names) succeed(FileOperation::listDirectory);
  return names;
}

void FaultInjectingFileSystem::createDirectories(const std::filesystem::path& directory, mode_t mode) {
  throwIfPlanned(FileOperation::createDirectory, "mkdir");
  ForwardingFileSystem::createDirectories(directory, mode);
  succeed(FileOperation::createDirectory);
}

void FaultInjectingFileSystem::replaceAtomically(const std::filesystem::path& target, std::string_view bytes,
                                                 mode_t mode) {
  // A planned write fault throws before rename is counted, so rename's call count stays unchanged.
  throwIfPlanned(FileOperation::write, "write");
  // A failed rename leaves what a failed write leaves: the real replacement removes its
  // temporary file before it reports the error, so there is nothing to write in between.
  throwIfPlanned(FileOperation::rename, "rename");
  // If the inner replacement throws, neither success is recorded.
  ForwardingFileSystem::replaceAtomically(target, bytes, mode);
  succeed(FileOperation::write);
  succeed(FileOperation::rename);
}

bool FaultInjectingFileSystem::isExecutableFile(const std::filesystem::path& path) {
  // A false from the inner call counts as neither a failure nor a success.
  if (count(FileOperation::isExecutableFile) != 0) return false;
  const bool executable = ForwardingFileSystem::isExecutableFile(path);
  if (executable) succeed(FileOperation::isExecutableFile);
  return executable;
}

}  // namespace ovra::testing
