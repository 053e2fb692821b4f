#include "bridge/browser_extension_bridge.h"

#include "bridge/internal/publisher.h"
#include "bridge/mailbox.h"
#include "platform/bundle.h"
#include "platform/home.h"
#include "setup/browser_extension_setup.h"

namespace ovra {
namespace {

constexpr std::string_view kSafariAppGroupKey = "OvraSafariAppGroup";

// Where a bridge built without a directory keeps its mailbox: the application group's shared
// container, else the Safari development mailbox (which may itself be absent).
std::optional<std::filesystem::path> safariMailbox() {
  if (auto group = platform::mainBundleInfo().string(kSafariAppGroupKey)) {
    if (auto container = platform::applicationGroupContainer(*group)) return container;
  }
  return BrowserExtensionSetup::safariDevelopmentMailbox();
}

}  // namespace

BrowserExtensionBridge::BrowserExtensionBridge(std::optional<std::filesystem::path> directory)
    : directory_(directory ? std::move(directory) : safariMailbox()),
      mailbox_(directory_ ? std::make_unique<Mailbox>(*directory_) : nullptr),
      publisher_(std::make_unique<Publisher>(mailbox_.get())) {}

BrowserExtensionBridge::~BrowserExtensionBridge() = default;

BrowserExtensionBridge& BrowserExtensionBridge::shared() {
  // Never destroyed: its queue's thread must not be torn down by static destruction at exit.
  static BrowserExtensionBridge* const bridge = new BrowserExtensionBridge();
  return *bridge;
}

}  // namespace ovra
