#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/browser_extension_setup.h"

namespace ovra::tool {

using Browser = BrowserExtensionSetup::Browser;

// Every browser the tool knows: the native-messaging table, then Safari.
[[nodiscard]] std::vector<Browser> allBrowsers();

// The browser named by its bundle identifier or its table name, compared without regard to
// ASCII case ("chrome", "Chrome for Testing", "org.mozilla.firefox").
[[nodiscard]] std::optional<Browser> findBrowser(std::string_view name);

// One line per known browser, "name (bundle identifier)", for the unknown-name message.
[[nodiscard]] std::string validBrowserNames();

[[nodiscard]] bool isSafari(const Browser& browser);

}  // namespace ovra::tool
