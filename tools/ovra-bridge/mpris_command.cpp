#include <set>
#include <string>
#include <vector>

#include "bridge/mailbox.h"
#include "mpris/service.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "tools/ovra-bridge/commands.h"
#include "tools/ovra-bridge/mailbox_access.h"

namespace ovra::tool {
namespace {

// The players write the state files through the mailbox's one state update, as every writer
// does: under the writers' lock, keeping the fresh commands of the others.  A change to the
// mixes is made to the mixes in force when read and published whole, so a publication another
// writer makes between that read and the write is replaced (the update itself is atomic).
class ToolStateFile final : public mpris::StateFile {
 public:
  std::optional<Bridge::State> read(const Bridge& bridge) override {
    if (!bridge.directory()) return std::nullopt;
    return ovra::Mailbox(*bridge.directory()).readState();
  }
  std::optional<std::string> update(const Bridge& bridge, const Change& change) override {
    if (!bridge.directory()) return "the browser has no mailbox";
    const ovra::Mailbox mailbox(*bridge.directory());
    Bridge::State before;
    if (auto state = mailbox.readState();
        state && ovra::Mailbox::isFresh(state->date, platform::now(), Bridge::lifetime)) {
      before = std::move(*state);
    }
    Bridge::State after = before;
    change(after);
    const bool mixesChanged = after.mixes != before.mixes;
    const auto update = mailbox.updateState({.mixes = mixesChanged ? after.mixes : Bridge::MixMap{},
                                             .publishing = mixesChanged,
                                             .commands = after.commands});
    if (update.failure) return describe(*update.failure);
    return std::nullopt;
  }
};

// A profile as the inventory names it: the upper-case UUID, or "default" for a report without one.
std::optional<std::string> profileNamed(const std::string& name) {
  if (name == "default") return name;
  if (const auto uuid = Uuid::parse(name)) return uuid->string();
  printError("\"" + name + "\" is not a profile: give its UUID as ovra-bridge tabs lists it, or default");
  return std::nullopt;
}

}  // namespace

int mprisCommand(const MprisOptions& options) {
  std::set<std::string> leftOutBrowsers;
  for (const auto& name : options.leftOutBrowsers) {
    const auto browser = browserNamed(name);
    if (!browser) return kUsageError;
    leftOutBrowsers.insert(browser->bundleID);
  }
  std::set<std::string> leftOutProfiles;
  for (const auto& name : options.leftOutProfiles) {
    const auto profile = profileNamed(name);
    if (!profile) return kUsageError;
    leftOutProfiles.insert(*profile);
  }

  std::vector<mpris::Mailbox> mailboxes;
  std::vector<std::string> served;
  for (const auto& browser : allBrowsers()) {
    if (leftOutBrowsers.contains(browser.bundleID)) continue;
    Bridge* bridge = Bridge::bridge(browser.bundleID);
    // Safari has no mailbox in a build without an application group or development mailbox.
    if (bridge == nullptr || !bridge->directory()) continue;
    mailboxes.push_back(mpris::Mailbox{.browserName = browser.name, .bridge = bridge});
    served.push_back(browser.name);
  }
  std::string names;
  for (const auto& name : served) names += (names.empty() ? "" : ", ") + name;
  printLine("Serving the playing tabs of " + names + " as media players on the session bus until interrupted.");

  ToolStateFile stateFile;
  const int status = mpris::runService({.mailboxes = std::move(mailboxes),
                                        .leftOutProfiles = std::move(leftOutProfiles),
                                        .stateFile = &stateFile,
                                        .log = [](const std::string& message) { printWarning(message); }});
  return status == 0 ? kSuccess : kFailure;
}

}  // namespace ovra::tool
