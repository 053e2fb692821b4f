#include <cstddef>
#include <system_error>

#include "tools/ovra-bridge/browser_names.h"
#include "tools/ovra-bridge/commands.h"
#include "tools/ovra-bridge/doctor.h"

namespace ovra::tool {
namespace {

// What existed before registration, so that the report can say what it made.
struct Before {
  bool mailbox = false;
  bool manifest = false;
  bool manifestDirectory = false;
};

Before lookBefore(const std::filesystem::path& mailbox, const std::optional<std::filesystem::path>& manifest) {
  std::error_code ignored;
  return {std::filesystem::exists(mailbox, ignored), manifest && std::filesystem::exists(*manifest, ignored),
          manifest && std::filesystem::exists(manifest->parent_path(), ignored)};
}

// True when registered; otherwise says why not.
bool tryRegister(const Browser& browser) {
  try {
    BrowserExtensionSetup::registerHost(browser);
    return true;
  } catch (const BrowserExtensionSetup::FileNotFoundError&) {
    // The library says only "not found"; the installation check says what is missing.
    const auto problems = checkInstallation();
    printError("cannot register " + browser.name + ": " +
               (problems.empty() ? std::string("the host or the extension identity is missing")
                                 : problems.front().problem + "; " + problems.front().fix));
  } catch (const BrowserExtensionSetup::PathError& failure) {
    // The system's reason alone ("File exists") may not say what stands in the way; the doctor does.
    printError("cannot register " + browser.name + ": " + failure.what() + "; see: ovra-bridge doctor \"" +
               browser.name + "\"");
  } catch (const std::system_error& failure) {
    printError("cannot register " + browser.name + ": " + failure.what());
  }
  return false;
}

bool registerOne(const Browser& browser) {
  if (isSafari(browser)) {
    printError("Safari needs no registration: its extension is part of the application");
    return false;
  }
  const auto manifest = BrowserExtensionSetup::manifestURL(browser);
  const auto mailbox = BrowserExtensionSetup::mailboxURL(browser.bundleID);
  const Before before = lookBefore(mailbox, manifest);
  if (!tryRegister(browser)) return false;

  printLine("Registered " + browser.name + " (" + browser.bundleID + ")");
  printLine(std::string("  ") + (before.mailbox ? "kept    " : "created ") + "mailbox    " + mailbox.string() +
            (before.mailbox ? "" : " (mode 0700)"));
  if (!manifest) return true;
  if (!before.manifestDirectory) printLine("  created directory  " + manifest->parent_path().string() + " (mode 0700)");
  printLine(std::string("  ") + (before.manifest ? "rewrote " : "wrote   ") + "manifest   " + manifest->string());
  // Asked for by name, it is registered all the same; but the user must not take it for working.
  if (const auto reason = whyLeftOut(browser))
    printWarning(browser.name + " is " + *reason + ": registered for when it is");
  return true;
}

}  // namespace

int registerCommand(const std::vector<std::string>& names, bool all) {
  if (!all && names.empty()) {
    printError("register: name at least one browser, or pass --all");
    return kUsageError;
  }
  // With --all no name is given, so the default list is every native-messaging browser.
  const auto browsers = browsersNamed(names, BrowserExtensionSetup::nativeBrowsers());
  if (!browsers) return kUsageError;
  int status = kSuccess;
  std::size_t registered = 0;
  for (const Browser& browser : *browsers) {
    // --all makes nothing for a browser that is not there: no manifest it would never read, no
    // configuration folder of a browser the user does not have.
    if (all) {
      if (const auto reason = whyLeftOut(browser)) {
        printLine("Skipped " + browser.name + ": " + *reason +
                  "; to register it all the same: ovra-bridge register \"" + browser.name + "\"");
        continue;
      }
    }
    if (registerOne(browser)) {
      ++registered;
    } else {
      status = kFailure;
    }
  }
  if (all && registered == 0 && status == kSuccess) {
    printError("no browser was registered: none of them is installed");
    status = kFailure;
  }
  return status;
}

}  // namespace ovra::tool
