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
  if (!before.manifestDirectory) printLine("  created directory  " + manifest->parent_path().string());
  printLine(std::string("  ") + (before.manifest ? "rewrote " : "wrote   ") + "manifest   " + manifest->string());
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
  for (const Browser& browser : *browsers) {
    if (!registerOne(browser)) status = kFailure;
  }
  return status;
}

}  // namespace ovra::tool
