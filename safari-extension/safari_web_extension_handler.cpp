/*
 * Answers one Safari extension request. response takes the message and optional profile from the
 * first input item, serialises and size-checks the message, decodes a Report and exchanges it on
 * the bridge. replyItem encodes the Response back into a JSON object. answer completes the context
 * with that one item. Failures here give a default Response or an item without userInfo, not an
 * exception.
 */
#include "safari-extension/safari_web_extension_handler.h"

#include <optional>
#include <string>
#include <vector>

#include "bridge/json_coding.h"
#include "platform/safari_standin/json_serialization.h"
#include "platform/safari_standin/safari_services.h"

namespace ovra {
namespace safari_extension {

using Response = BrowserExtensionBridge::Response;
using platform::JSONSerialization;

Response response(const platform::ExtensionContext& context, const BrowserExtensionBridge& bridge) {
  const auto& items = context.inputItems();
  // Only the first input item counts; a first element that is not an ExtensionItem is treated as
  // no item.
  const auto* item = items.empty() ? nullptr : std::get_if<platform::ExtensionItem>(&items.front());
  if (item == nullptr || !item->userInfo) return Response();

  const platform::Object* message = item->userInfo->find(platform::SFExtensionMessageKey);
  if (message == nullptr || !JSONSerialization::isValidJSONObject(*message)) return Response();

  std::optional<Uuid> profile;
  if (const auto* entry = item->userInfo->find(platform::SFExtensionProfileKey)) {
    // A profile entry of another type is ignored, so the profile stays absent instead of the
    // request being refused.
    if (const auto* uuid = entry->as<Uuid>()) profile = *uuid;
  }

  auto bytes = JSONSerialization::dataWithJSONObject(*message);
  // Checked before decoding, so that an oversized message costs no decoding and no file work.
  if (!bytes || bytes->size() > kMaximumMessageBytes) return Response();

  // An optional keeps decode failures apart from exchange failures; each gets its own catch.
  std::optional<BrowserExtensionBridge::Report> report;
  try {
    report = bridge::decodeReport(*bytes);
  } catch (...) {
    return Response();
  }
  try {
    return bridge.exchange(*report, profile);
  } catch (...) {
    // Safari gets an answer whatever happened to the mailbox.
    return Response();
  }
}

platform::ExtensionItem replyItem(const Response& response) {
  platform::ExtensionItem item;
  std::string bytes;
  try {
    bytes = bridge::encode(response);
  } catch (...) {
    return item;
  }
  // Encoded and parsed back so that userInfo holds a JSON object; if parsing fails, the item goes
  // out without userInfo.
  if (auto object = JSONSerialization::JSONObjectWithData(bytes)) {
    // Set rather than listed in braces: a braced list would copy the whole answer.
    item.userInfo.emplace().set(platform::Object(platform::SFExtensionMessageKey), std::move(*object));
  }
  return item;
}

void answer(platform::ExtensionContext& context, const BrowserExtensionBridge& bridge) {
  platform::ExtensionItem reply = replyItem(response(context, bridge));
  std::vector<platform::ExtensionItem> items;
  items.push_back(std::move(reply));
  // One item is always passed, even one without userInfo, so the request is completed.
  context.completeRequestReturningItems(std::move(items));
}

}  // namespace safari_extension

void SafariWebExtensionHandler::beginRequest(platform::ExtensionContext& context) {
  safari_extension::answer(context, BrowserExtensionBridge::shared());
}

}  // namespace ovra
