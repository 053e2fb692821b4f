/*
 * A map-backed ProcessTable that lets tests describe an ancestry without running real processes.
 * parentOfSelf returns the pid given to the constructor. executablePath and parentOf look the pid
 * up, and return nothing both for an unknown pid and for a known entry whose field is empty, so
 * callers cannot tell those two cases apart.
 */
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

#include "platform/process.h"

namespace ovra::testing {

// Processes as a test wants them: each with an optional executable and an optional parent.
class FakeProcessTable final : public platform::ProcessTable {
 public:
  explicit FakeProcessTable(pid_t parentOfSelf) : parentOfSelf_(parentOfSelf) {}

  // Replaces any earlier entry for the same pid and returns *this, so calls chain, as in add(1,
  // …).add(0, …).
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
