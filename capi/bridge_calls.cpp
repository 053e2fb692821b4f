// The bridge of one browser behind the C interface: opening it, the inventory, publishing mixes
// and play/pause commands.

#include <cstdint>
#include <string>
#include <utility>

#include "bridge/browser_extension_bridge.h"
#include "bridge/inventory_row.h"
#include "bridge/json_coding.h"
#include "capi/internal/answers.h"
#include "capi/internal/browser_argument.h"
#include "platform/file_system.h"
#include "platform/home.h"
#include "setup/browser_extension_setup.h"

using Bridge = ovra::BrowserExtensionBridge;
using Setup = ovra::BrowserExtensionSetup;

struct ovra_bridge {
  // The process-wide bridge of the browser, which every handle of it shares and none destroys:
  // its queued writes may outlive the handle.
  Bridge* bridge = nullptr;
  Setup::Browser browser;
};

namespace ovra::capi {
namespace {

// Mixes are a state file's worth at most: the browsers' side reads no larger state file.
constexpr std::uint64_t kMaxMixesBytes = 4'194'304;

ovra_bridge& requireBridge(ovra_bridge* bridge) {
  if (bridge == nullptr) throw Refusal("bridge is NULL");
  return *bridge;
}

std::string noMailboxReason(const Setup::Browser& browser) {
  // Both places Safari's mailbox can be lie below the home directory of the user database.
  if (!platform::userDatabaseHomeDirectory()) {
    return browser.name + " has no mailbox: the user database names no home directory for this user";
  }
  return browser.name + " has no mailbox in this application (no application group and not a Safari development build)";
}

// Publishing writes into a mailbox that exists: registration makes a browser's mailbox, and the
// library makes only the Safari development mailbox itself, on its first write.
void requireMailbox(const ovra_bridge& handle) {
  const auto& directory = *handle.bridge->directory();
  if (const auto& development = Setup::safariDevelopmentMailbox(); development && directory == *development) return;
  if (!platform::fileSystem().listDirectory(directory)) {
    throw Refusal(handle.browser.name + "'s mailbox " + inQuotes(directory.string()) +
                  " does not exist or cannot be read; registering the browser creates it");
  }
}

// Waits for the write just asked for (or the one after it) and refuses when it failed.
void requireWritten(const ovra_bridge& handle) {
  if (const auto failure = handle.bridge->lastWriteFailure()) {
    throw Refusal("could not write " + inQuotes(failure->file.string()) + ": " + failure->reason);
  }
}

Bridge::MixMap decodeMixes(std::string_view text) {
  if (text.size() > kMaxMixesBytes) {
    throw Refusal("the mixes are " + std::to_string(text.size()) + " bytes long; at most " +
                  std::to_string(kMaxMixesBytes) + " are read");
  }
  try {
    return bridge::decodeMixMap(text);
  } catch (const json::DecodingError& problem) {
    throw Refusal(std::string("the mixes are not a JSON object of tab identifiers to mixes: ") + problem.what());
  }
}

}  // namespace
}  // namespace ovra::capi

using namespace ovra::capi;

extern "C" {

ovra_bridge* ovra_bridge_open(const char* browser, ovra_error** error) {
  return answer<ovra_bridge*>(error, nullptr, [&] {
    auto found = requireBrowser(browser);
    Bridge* bridge = Bridge::bridge(found.bundleID);
    if (bridge == nullptr || !bridge->directory()) throw Refusal(noMailboxReason(found));
    // Reports in a mailbox another user could swap may be theirs, and what is written there
    // reaches whoever swapped it: refused in the tool's words, before anything is listed or sent.
    if (const auto untrusted = Setup::untrustedLocation(*bridge->directory())) {
      throw Refusal(found.name + "'s mailbox cannot be trusted: " + untrusted->problem + "; " + untrusted->fix);
    }
    return new ovra_bridge{bridge, std::move(found)};
  });
}

void ovra_bridge_close(ovra_bridge* bridge) { delete bridge; }

char* ovra_bridge_inventory_json(ovra_bridge* bridge, int retain_idle, ovra_error** error) {
  return answer<char*>(error, nullptr, [&] {
    const ovra_bridge& handle = requireBridge(bridge);
    // The rows are written as the entries are taken: no list of entries is held beside the text.
    std::string json = "[";
    const bool counted = handle.bridge->inventory(retain_idle != 0, [&](const Bridge::InventoryEntry& entry) {
      if (json.size() > 1) json += ',';
      appendInventoryRow(json, handle.browser.bundleID, entry);
    });
    // No profile counts: told apart from profiles that report no tabs ("[]").
    if (!counted) return ownedCopy("null");
    json += ']';
    return ownedCopy(json);
  });
}

int ovra_bridge_publish_json(ovra_bridge* bridge, const char* mixes_json, int keep_alive, ovra_error** error) {
  return answer(error, 0, [&] {
    const ovra_bridge& handle = requireBridge(bridge);
    auto mixes = decodeMixes(requireText(mixes_json, "mixes_json"));
    requireMailbox(handle);
    handle.bridge->publish(std::move(mixes), keep_alive != 0);
    requireWritten(handle);
    return 1;
  });
}

int ovra_bridge_send_playback(ovra_bridge* bridge, const char* tab_id, int play, ovra_error** error) {
  return answer(error, 0, [&] {
    const ovra_bridge& handle = requireBridge(bridge);
    const auto tab = requireText(tab_id, "tab_id");
    if (play != 0 && play != 1) {
      throw Refusal("play is " + std::to_string(play) + "; it must be 1 (play) or 0 (pause)");
    }
    requireMailbox(handle);
    if (!handle.bridge->sendPlayback(tab, play == 1)) {
      std::string message = "tab " + inQuotes(tab) + " is not in " + handle.browser.name + "'s inventory";
      if (!Bridge::isExtensionTabID(tab)) message += " (tab identifiers look like extension-<32 hex digits>)";
      throw Refusal(message);
    }
    requireWritten(handle);
    return 1;
  });
}

}  // extern "C"
