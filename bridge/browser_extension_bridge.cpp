#include "bridge/browser_extension_bridge.h"

#include "platform/bundle.h"
#include "platform/home.h"
#include "setup/browser_extension_setup.h"

namespace ovra {
namespace {

constexpr std::string_view kQueueLabel = "com.ovra.browser-extension";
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
    : directory_(directory ? std::move(directory) : safariMailbox()), queue_(std::string(kQueueLabel)) {}

// The queued jobs use mixes_, commands_ and lastWrite_, which are destroyed before queue_ (they
// are declared after it): run them while those fields are still alive.
BrowserExtensionBridge::~BrowserExtensionBridge() { queue_.waitUntilIdle(); }

BrowserExtensionBridge& BrowserExtensionBridge::shared() {
  // Never destroyed: its queue's thread must not be torn down by static destruction at exit.
  static BrowserExtensionBridge* const bridge = new BrowserExtensionBridge();
  return *bridge;
}

void BrowserExtensionBridge::waitUntilIdle() { queue_.waitUntilIdle(); }

}  // namespace ovra
