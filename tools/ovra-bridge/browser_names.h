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

// The browsers named, in order, or `defaults` when none is named.  Absent after telling the
// user (on standard error) which name is unknown and which ones are valid.
[[nodiscard]] std::optional<std::vector<Browser>> browsersNamed(const std::vector<std::string>& names,
                                                                const std::vector<Browser>& defaults);
// The browser named; absent after telling the user, as browsersNamed does.
[[nodiscard]] std::optional<Browser> browserNamed(std::string_view name);

[[nodiscard]] bool isSafari(const Browser& browser);

}  // namespace ovra::tool
