#pragma once

// The app-extension platform's request objects, as a Safari web extension's native side
// receives them: a context per request holding the input items, each item optionally carrying
// a user-info dictionary, and the protocol that the extension's principal class adopts.

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/safari_standin/json_object.h"

namespace ovra::platform {

// One item of a request or of a reply.
struct ExtensionItem {
  std::optional<Dictionary> userInfo;

  friend bool operator==(const ExtensionItem&, const ExtensionItem&) = default;
};

// The context of one request.  Its input list may hold objects that are not extension items.
class ExtensionContext {
 public:
  using InputItem = std::variant<ExtensionItem, Object>;

  ExtensionContext() = default;
  explicit ExtensionContext(std::vector<InputItem> inputItems) : inputItems_(std::move(inputItems)) {}

  [[nodiscard]] const std::vector<InputItem>& inputItems() const { return inputItems_; }

  // Ends the request with `items` as its reply.  The platform acts on the first completion
  // only; every call is recorded so that a second one shows.
  void completeRequestReturningItems(std::vector<ExtensionItem> items) { completions_.push_back(std::move(items)); }

  // The item lists of every completion so far, in order.
  [[nodiscard]] const std::vector<std::vector<ExtensionItem>>& completions() const { return completions_; }

 private:
  std::vector<InputItem> inputItems_;
  std::vector<std::vector<ExtensionItem>> completions_;
};

// The protocol of an extension's principal class: one call per request, which must complete
// the request before it returns.
class ExtensionRequestHandling {
 public:
  virtual ~ExtensionRequestHandling() = default;
  virtual void beginRequest(ExtensionContext& context) = 0;
};

}  // namespace ovra::platform
