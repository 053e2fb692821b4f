#include "tools/ovra-bridge/doctor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "bridge/internal/json_reader.h"
#include "platform/bundle.h"
#include "platform/file_system.h"
#include "platform/home.h"

namespace ovra::tool {
namespace {

// A manifest is a few hundred bytes; anything this large is not one of ours.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

std::string inQuotes(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

std::string registerFix(const Browser& browser) {
  return "run: ovra-bridge register \"" + browser.name + "\"";
}

std::string octal(unsigned mode) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04o", mode & 07777U);
  return buffer;
}

// The strings of a JSON array member, or absent when the member is missing or not an array
// of strings.
std::optional<std::vector<std::string>> stringList(simdjson::dom::object object, std::string_view key) {
  simdjson::dom::array array;
  if (object[key].get_array().get(array) != simdjson::SUCCESS) return std::nullopt;
  std::vector<std::string> values;
  for (auto element : array) {
    std::string_view text;
    if (element.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
    values.emplace_back(text);
  }
  return values;
}

std::optional<std::string> stringMember(simdjson::dom::object object, std::string_view key) {
  std::string_view text;
  if (object[key].get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return std::string(text);
}

void checkManifest(Registration& result) {
  const Browser& browser = result.browser;
  const auto add = [&](std::string problem) { result.problems.push_back({browser.name, std::move(problem), registerFix(browser)}); };
  const std::filesystem::path& manifest = *result.manifest;

  auto& fs = platform::fileSystem();
  const auto size = fs.fileSize(manifest);
  std::error_code error;
  result.manifestExists = size.has_value() || std::filesystem::exists(manifest, error);
  if (!result.manifestExists) {
    add("no host manifest at " + inQuotes(manifest) + ": the browser does not know the host");
    return;
  }
  const auto bytes = size && *size <= kMaxManifestBytes ? fs.readFile(manifest, kMaxManifestBytes) : std::nullopt;
  if (!bytes) {
    add("the host manifest " + inQuotes(manifest) + " cannot be read");
    return;
  }
  simdjson::dom::object object;
  try {
    object = json::internal::readObject(json::internal::parseDocument(*bytes));
  } catch (const std::exception&) {
    add("the host manifest " + inQuotes(manifest) + " is not a JSON object");
    return;
  }

  if (stringMember(object, "name") != BrowserExtensionSetup::hostName) {
    add("the host manifest " + inQuotes(manifest) + " does not name the host \"" +
        std::string(BrowserExtensionSetup::hostName) + "\"");
  }
  if (stringMember(object, "type") != "stdio") add("the host manifest " + inQuotes(manifest) + " does not say \"type\": \"stdio\"");
  const auto host = hostExecutable();
  const auto path = stringMember(object, "path");
  if (!path) {
    add("the host manifest " + inQuotes(manifest) + " has no host path");
  } else if (host && *path != host->string()) {
    add("the host manifest points to " + inQuotes(*path) + ", not to this application's host " + inQuotes(*host));
  }

  if (isFirefox(browser)) {
    const std::string expected(BrowserExtensionSetup::firefoxExtensionID);
    const auto allowed = stringList(object, "allowed_extensions");
    if (!allowed || std::find(allowed->begin(), allowed->end(), expected) == allowed->end()) {
      add("the host manifest does not allow the add-on \"" + expected + "\"");
    }
  } else if (const auto identity = BrowserExtensionSetup::extensionID()) {
    // Without a valid identity there is nothing to compare with; checkInstallation says so.
    const std::string expected = "chrome-extension://" + *identity + "/";
    const auto allowed = stringList(object, "allowed_origins");
    if (!allowed || std::find(allowed->begin(), allowed->end(), expected) == allowed->end()) {
      add("the host manifest does not allow the extension origin \"" + expected + "\"");
    }
  }
}

void checkMailbox(Registration& result) {
  const Browser& browser = result.browser;
  const std::filesystem::path& mailbox = result.mailbox;
  struct stat status {};
  if (::stat(mailbox.c_str(), &status) != 0) {
    result.problems.push_back({browser.name, "the mailbox " + inQuotes(mailbox) + " is missing: reports cannot be stored",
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
    result.problems.push_back({browser.name, "the mailbox " + inQuotes(mailbox) + " is not readable and writable by you (mode " +
                                                 octal(mode) + ")",
                               "run: chmod 700 " + inQuotes(mailbox)});
  }
}

}  // namespace

std::optional<std::filesystem::path> hostExecutable() {
  const auto executable = platform::mainExecutable();
  if (!executable) return std::nullopt;
  return executable->parent_path() / "OvraBrowserHost";
}

std::optional<std::filesystem::path> manifestPath(const Browser& browser) {
  return BrowserExtensionSetup::manifestURL(browser);
}

std::vector<Problem> checkInstallation() {
  std::vector<Problem> problems;
  if (!BrowserExtensionSetup::extensionID()) {
    const auto value = platform::mainBundleInfo().string(BrowserExtensionSetup::extensionIDKey);
    problems.push_back(
        {"Ovra",
         value ? "the extension identity \"" + *value + "\" in the application's Info.plist is not 32 letters from a to p"
               : "the application's Info.plist has no extension identity (" +
                     std::string(BrowserExtensionSetup::extensionIDKey) + ")",
         "set " + std::string(BrowserExtensionSetup::extensionIDKey) +
             " to the identity shown on the browser's extensions page (CMake: -DOVRA_CHROMIUM_EXTENSION_ID=...), "
             "rebuild, then run: ovra-bridge register --all"});
  }
  const auto host = hostExecutable();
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
  result.manifest = manifestPath(browser);
  result.mailbox = BrowserExtensionSetup::mailboxURL(browser.bundleID);
  if (result.manifest) checkManifest(result);
  checkMailbox(result);
  return result;
}

}  // namespace ovra::tool
