#pragma once

#include "setup/browser_extension_setup.h"

namespace ovra::capi {

// The browser named by the argument `name` (a bundle identifier or a table name, in any ASCII
// case); refused when NULL, not UTF-8 or no browser's name, with the names there are.
[[nodiscard]] BrowserExtensionSetup::Browser requireBrowser(const char* name);

}  // namespace ovra::capi
