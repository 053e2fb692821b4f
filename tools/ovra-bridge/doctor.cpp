#include "tools/ovra-bridge/doctor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/bundle.h"
#include "platform/file_system.h"
#include "platform/home.h"

namespace ovra::tool {
namespace {

std::string inQuotes(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

std::string registerFix(const Browser& browser) { return "run: ovra-bridge register \"" + browser.name + "\""; }

std::string octal(unsigned mode) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04o", mode & 07777U);
  return buffer;
}

// The manifest the browser would use, checked against this application.
void checkManifest(Registration& result) {
  const auto inspection = BrowserExtensionSetup::inspectHostManifest(result.browser);
  if (inspection.manifest) result.manifest = inspection.manifest;
  result.manifestExists = inspection.manifest.has_value();
  for (const auto& finding : inspection.findings) {
    result.problems.push_back({result.browser.name, finding.message, registerFix(result.browser)});
  }
}

void checkMailbox(Registration& result) {
  const Browser& browser = result.browser;
  const std::filesystem::path& mailbox = result.mailbox;
  struct stat status {};
  if (::stat(mailbox.c_str(), &status) != 0) {
    result.problems.push_back({browser.name,
                               "the mailbox " + inQuotes(mailbox) + " is missing: reports cannot be stored",
                               registerFix(browser)});
    return;
  }
  if (!S_ISDIR(status.st_mode)) {
    result.problems.push_back({browser.name, "the mailbox " + inQuotes(mailbox) + " is not a directory",
                               "remove it, then " + registerFix(browser)});
    return;
  }
  if (status.st_uid != ::getuid()) {
    result.problems.push_back({browser.name, "the mailbox " + inQuotes(mailbox) + " belongs to another user",
                               "run: chown \"$(id -un)\" " + inQuotes(mailbox)});
  }
  const auto mode = static_cast<unsigned>(status.st_mode);
  if ((mode & 077U) != 0) {
    result.problems.push_back({browser.name,
                               "the mailbox " + inQuotes(mailbox) + " is open to other users (mode " + octal(mode) +
                                   "); it holds the titles and addresses of your tabs",
                               "run: chmod 700 " + inQuotes(mailbox)});
  } else if ((mode & 0700U) != 0700U) {
    result.problems.push_back(
        {browser.name,
         "the mailbox " + inQuotes(mailbox) + " is not readable and writable by you (mode " + octal(mode) + ")",
         "run: chmod 700 " + inQuotes(mailbox)});
  }
}

}  // namespace

std::vector<Problem> checkInstallation() {
  std::vector<Problem> problems;
  if (!BrowserExtensionSetup::extensionID()) {
    const auto value = platform::mainBundleInfo().string(BrowserExtensionSetup::extensionIDKey);
    problems.push_back(
        {"Ovra",
         value
             ? "the extension identity \"" + *value + "\" in the application's Info.plist is not 32 letters from a to p"
             : "the application's Info.plist has no extension identity (" +
                   std::string(BrowserExtensionSetup::extensionIDKey) + ")",
         "set " + std::string(BrowserExtensionSetup::extensionIDKey) +
             " to the identity shown on the browser's extensions page (CMake: -DOVRA_CHROMIUM_EXTENSION_ID=...), "
             "rebuild, then run: ovra-bridge register --all"});
  }
  const auto host = BrowserExtensionSetup::hostURL();
  if (!host) {
    problems.push_back({"Ovra", "the location of this program is unknown, so the host cannot be found",
                        "run ovra-bridge from the application bundle"});
  } else if (std::error_code error; !std::filesystem::exists(*host, error)) {
    problems.push_back({"Ovra", "the native host " + inQuotes(*host) + " is missing",
                        "rebuild the application (target OvraBrowserHost) or reinstall it"});
  } else if (!platform::fileSystem().isExecutableFile(*host)) {
    problems.push_back({"Ovra", "the native host " + inQuotes(*host) + " is not an executable file",
                        "run: chmod 755 " + inQuotes(*host)});
  }
  if (!platform::processHomeDirectory()) {
    problems.push_back({"Ovra", "there is no home directory, so no browser can find a manifest", "set HOME"});
  }
  return problems;
}

Registration checkRegistration(const Browser& browser) {
  Registration result;
  result.browser = browser;
  result.manifest = BrowserExtensionSetup::manifestURL(browser);
  result.mailbox = BrowserExtensionSetup::mailboxURL(browser.bundleID);
  if (result.manifest) checkManifest(result);
  checkMailbox(result);
  return result;
}

}  // namespace ovra::tool
