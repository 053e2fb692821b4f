#pragma once

// Fixtures shared by the host's tests: application bundles on disk and a process table made up
// by the test.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace ovra::testing {

// An Info.plist whose top-level dictionary holds `entries` (already in XML form: "<key>K</key>
// <string>V</string>...").
std::string infoPlist(std::string_view entries);

// A bundle directory with a Contents/Info.plist naming `identifier` (no plist without one).
// Returns `directory`.
std::filesystem::path makeBundle(const std::filesystem::path& directory,
                                 std::optional<std::string_view> identifier);

// Processes as a test wants them: each with an optional executable and an optional parent.
class FakeProcessTable final : public platform::ProcessTable {
 public:
  explicit FakeProcessTable(pid_t parentOfSelf) : parentOfSelf_(parentOfSelf) {}

  FakeProcessTable& add(pid_t pid, std::optional<std::string> executable, std::optional<pid_t> parent) {
    processes_[pid] = Process{std::move(executable), parent};
    return *this;
  }

  [[nodiscard]] pid_t parentOfSelf() const override { return parentOfSelf_; }
  [[nodiscard]] std::optional<std::string> executablePath(pid_t pid) const override {
    auto found = processes_.find(pid);
    return found == processes_.end() ? std::nullopt : found->second.executable;
  }
  [[nodiscard]] std::optional<pid_t> parentOf(pid_t pid) const override {
    auto found = processes_.find(pid);
    return found == processes_.end() ? std::nullopt : found->second.parent;
  }

 private:
  struct Process {
    std::optional<std::string> executable;
    std::optional<pid_t> parent;
  };
  pid_t parentOfSelf_;
  std::map<pid_t, Process> processes_;
};

}  // namespace ovra::testing
