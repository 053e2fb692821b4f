#pragma once

// Shared by the reliability tests and their agent program: reports and states whose content
// proves it is whole (every write carries a token, and the rest of the file is derived from
// it, so a file made of two writes, or cut short, cannot pass), mailbox checks, and running the
// agent program.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/browser_extension_bridge.h"
#include "platform/clock.h"
#include "tests/support/child_process.h"
#include "tests/support/frame.h"

namespace ovra::testing {

using Bridge = BrowserExtensionBridge;

// The profile the agent program exchanges for.
inline constexpr std::string_view kAgentProfile = "0A6C4B7E-1D2F-4E3A-8B9C-7D6E5F4A3B2C";

// A report of tabs with these ids; with `carryOver` false it carries an empty openTabIDs list,
// so that nothing of the previous report is carried over and the stored file is exactly it.
[[nodiscard]] Bridge::Report report(const std::vector<std::int64_t>& ids, bool carryOver = false);

[[nodiscard]] Bridge::Mix mixWithGain(float gain);

// Writes "mix.json" holding `mixes` and no commands, dated `date`, with the real file system.
void publishState(const std::filesystem::path& directory, platform::Date date, const Bridge::MixMap& mixes);

// Entries of `directory` that are neither a mailbox file ("mix.json", "profile-*.json") nor a
// host manifest: leftovers of interrupted writes.
[[nodiscard]] std::vector<std::string> strayEntries(const std::filesystem::path& directory);

// --- self-proving content ----------------------------------------------------------------
//
// A writer's report: `size` = 1 + sequence % 40 tabs (times `scale`), ids writer * 100000 + i,
// every title "w<writer>-s<sequence>" padded to `titleBytes`, every address derived from
// writer, sequence and i, no id lists except an empty openTabIDs.
[[nodiscard]] Bridge::Report tokenReport(int writer, std::uint64_t sequence, int scale = 1, std::size_t titleBytes = 0);
// Empty when the tabs are a whole tokenReport as the exchange stores it; otherwise what is
// wrong.  `tabs` may be the inventory's form (playing false, no spatialized) when `idle`.
[[nodiscard]] std::optional<std::string> checkTokenTabs(const std::vector<Bridge::Tab>& tabs);

// A publisher's mixes: 1 + sequence % 50 of them (times `scale`), every one with gain
// `sequence` and x the count.
[[nodiscard]] Bridge::MixMap tokenMixes(std::uint64_t sequence, int scale = 1);
// Empty when the state's mixes are a whole tokenMixes; otherwise what is wrong.
[[nodiscard]] std::optional<std::string> checkTokenState(const Bridge::State& state);

// Reads every mailbox file of `directory` as the readers do and checks it is whole.  Returns
// the problems found (empty: none); counts what it read.
struct MailboxScan {
  std::uint64_t files = 0;        // mailbox files read and decoded
  std::uint64_t temporaries = 0;  // leftovers of writes seen (not read)
  std::vector<std::string> problems;
};
[[nodiscard]] MailboxScan scanMailbox(const std::filesystem::path& directory);

// --- processes -----------------------------------------------------------------------------

// Runs the agent program (tests/reliability/agent.cpp) with `arguments` to its end.
ChildOutcome runAgent(const std::vector<std::string>& arguments);
[[nodiscard]] std::filesystem::path agentProgram();

// The request body of a tokenReport for `profile`.
[[nodiscard]] std::string requestBody(std::string_view profile, const Bridge::Report& report);

// Seconds the stress and crash tests run for: `ciDefault`, or OVRA_STRESS_SECONDS when set
// (longer runs by hand).
[[nodiscard]] double stressSeconds(double ciDefault);

}  // namespace ovra::testing
