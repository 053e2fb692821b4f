#include <set>
#include <string>
#include <vector>

#include "mpris/service.h"
#include "platform/uuid.h"
#include "tools/ovra-bridge/commands.h"
#include "tools/ovra-bridge/mailbox_access.h"
#include "tools/ovra-bridge/state_update.h"

namespace ovra::tool {
namespace {

// The players write the state files the way every run of the tool does: under the tool's lock,
// keeping what the others published.
class ToolStateFile final : public mpris::StateFile {
 public:
  std::optional<Bridge::State> read(const Bridge& bridge) override { return readState(bridge); }
  std::optional<std::string> update(const Bridge& bridge, const Change& change) override {
    return updateState(bridge, change);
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
