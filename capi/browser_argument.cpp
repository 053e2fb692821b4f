/*
 * Turns a C argument naming a browser into its table entry, refusing unknown names with the
 * choices there are.
 */
#include "capi/internal/browser_argument.h"

#include <string>

#include "capi/internal/answers.h"

namespace ovra::capi {

BrowserExtensionSetup::Browser requireBrowser(const char* name) {
  const auto text = requireText(name, "browser");
  if (auto browser = BrowserExtensionSetup::browserNamed(text)) return std::move(*browser);
  std::string names;
  // Each native name is followed by ", ", so Safari, appended last, closes the list.
  for (const auto& browser : BrowserExtensionSetup::nativeBrowsers()) names += browser.name + ", ";
  throw Refusal("unknown browser " + inQuotes(text) + "; name one of " + names + BrowserExtensionSetup::safari().name +
                " (or a bundle identifier)");
}

}  // namespace ovra::capi
