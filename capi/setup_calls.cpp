// Browser setup behind the C interface: registration, the store link and tab identifiers.

#include <string>
#include <system_error>

#include "bridge/browser_extension_bridge.h"
#include "capi/internal/answers.h"
#include "capi/internal/browser_argument.h"
#include "platform/file_system.h"
#include "setup/browser_extension_setup.h"

using Setup = ovra::BrowserExtensionSetup;

namespace ovra::capi {
namespace {

// Registration says only that something is missing; the caller needs to know what.
std::string missingForRegistration(const Setup::Browser& browser) {
  // The checks run in order and the first failing one is named; later ones rely on earlier ones,
  // as the executable check dereferences the host path found just above.
  if (!Setup::extensionID()) {
    return "the application's Info.plist has no valid \"" + std::string(Setup::extensionIDKey) +
           "\" (32 letters from a to p)";
  }
  const auto host = Setup::hostURL();
  if (!host) return "the application's main executable cannot be found";
  if (!platform::fileSystem().isExecutableFile(*host)) {
    return "there is no executable OvraBrowserHost beside the application's main executable, at " +
           inQuotes(host->string());
  }
  if (!Setup::manifestURL(browser)) return "this user has no home directory to register in";
  // Every check passed although registration reported a missing file, so only a general reason is
  // left to give.
  return "the host or the extension identity is missing";
}

}  // namespace
}  // namespace ovra::capi

using namespace ovra::capi;

extern "C" {

int ovra_register_browser(const char* browser, ovra_error** error) {
  return answer(error, 0, [&] {
    const auto found = requireBrowser(browser);
    // A browser without a native directory is refused before anything is written.
    if (!found.nativeDirectory) {
      throw Refusal(found.name + " needs no registration: its extension is part of the application");
    }
    try {
      Setup::registerHost(found);
    } catch (const Setup::FileNotFoundError&) {
      throw Refusal("cannot register " + found.name + ": " + missingForRegistration(found));
    } catch (const std::system_error& failure) {
      throw Refusal("cannot register " + found.name + ": " + failure.what());
    }
    // answer() turns any Refusal thrown above into 0, with its message in *error.
    return 1;
  });
}

// With no error parameter, every failure, an unknown name or running out of memory included, comes
// back as NULL.
char* ovra_store_url(const char* browser) {
  try {
    const auto name = validText(browser);
    if (!name) return nullptr;
    const auto found = Setup::browserNamed(*name);
    if (!found) return nullptr;
    const auto url = Setup::storeURL(*found);
    return url ? ownedCopy(*url) : nullptr;
  } catch (...) {
    // Nothing to report through: no link.
    return nullptr;
  }
}

// Any exception, from the identifier or from copying it, yields NULL since there is no error to
// set.
char* ovra_tab_id(const char* profile, int64_t tab) {
  try {
    const auto name = validText(profile);
    return name ? ownedCopy(ovra::BrowserExtensionBridge::tabID(*name, tab)) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
