#pragma once

// The principal class of OvraSafariExtension: answers each message of the Safari web extension
// through the Safari bridge.

#include <cstddef>

#include "bridge/browser_extension_bridge.h"
#include "platform/safari_standin/extension_context.h"

namespace ovra {

class SafariWebExtensionHandler final : public platform::ExtensionRequestHandling {
 public:
  // Completes `context` exactly once, with exactly one reply item, before returning.  The item
  // carries the Response under SFExtensionMessageKey: the exchange's answer on
  // BrowserExtensionBridge::shared(), or the inactive answer when there is no message, the
  // message is not a JSON dictionary or array, its JSON is over 4,194,304 bytes, it does not
  // decode as a Report, or the exchange throws.  Without userInfo when the Response cannot be
  // turned into a JSON object.  Never throws.
  void beginRequest(platform::ExtensionContext& context) override;
};

// The steps of beginRequest, with the bridge as a parameter so that tests can bind it to a
// directory of their own.
namespace safari_extension {

// The largest serialised message that is exchanged.
inline constexpr std::size_t kMaximumMessageBytes = 4'194'304;

// The answer to the request of `context` (message and profile of its first input item).
[[nodiscard]] BrowserExtensionBridge::Response response(const platform::ExtensionContext& context,
                                                        const BrowserExtensionBridge& bridge);

// A new reply item holding `response` under SFExtensionMessageKey; without userInfo when the
// response cannot be encoded or parsed back.
[[nodiscard]] platform::ExtensionItem replyItem(const BrowserExtensionBridge::Response& response);

// response + replyItem + completion, as beginRequest does with the Safari bridge.
void answer(platform::ExtensionContext& context, const BrowserExtensionBridge& bridge);

}  // namespace safari_extension
}  // namespace ovra
