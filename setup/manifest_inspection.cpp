#include "setup/manifest_inspection.h"

#include <algorithm>
#include <vector>

#include "bridge/internal/json_reader.h"
#include "platform/bundle.h"
#include "platform/file_system.h"

namespace ovra::setup {
namespace {

using Finding = BrowserExtensionSetup::ManifestFinding;
using Kind = Finding::Kind;

// A manifest is a few hundred bytes; anything this large is not one of ours.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::optional<std::string> stringMember(simdjson::dom::object object, std::string_view key) {
  std::string_view text;
  if (object[key].get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return std::string(text);
}

bool listHolds(simdjson::dom::object object, std::string_view key, std::string_view wanted) {
  simdjson::dom::array array;
  if (object[key].get_array().get(array) != simdjson::SUCCESS) return false;
  return std::any_of(array.begin(), array.end(), [&](simdjson::dom::element element) {
    std::string_view text;
    return element.get_string().get(text) == simdjson::SUCCESS && text == wanted;
  });
}

void checkContent(const std::filesystem::path& manifest, simdjson::dom::object object, bool firefox,
                  const std::optional<std::filesystem::path>& thisHost,
                  const std::optional<std::string>& extensionID, std::vector<Finding>& findings) {
  const std::string where = "the host manifest " + quoted(manifest.string());
  const auto add = [&](Kind kind, std::string message) { findings.push_back({kind, manifest, std::move(message)}); };

  if (stringMember(object, "name") != BrowserExtensionSetup::hostName) {
    add(Kind::wrongName, where + " does not name the host " + quoted(std::string(BrowserExtensionSetup::hostName)));
  }
  if (stringMember(object, "type") != "stdio") add(Kind::wrongType, where + " does not say \"type\": \"stdio\"");

  const auto path = stringMember(object, "path");
  if (!path || !std::filesystem::path(*path).is_absolute()) {
    add(Kind::hostNotAbsolute, where + " gives no absolute host path, which the browser requires");
  } else if (!platform::fileSystem().isExecutableFile(*path)) {
    add(Kind::hostNotExecutable, where + " points to " + quoted(*path) + ", which is not an executable file");
  } else if (thisHost && *path != thisHost->string()) {
    add(Kind::notThisHost,
        where + " points to " + quoted(*path) + ", not to this application's host " + quoted(thisHost->string()));
  }

  if (firefox) {
    const std::string addon(BrowserExtensionSetup::firefoxExtensionID);
    if (!listHolds(object, "allowed_extensions", addon)) {
      add(Kind::callerNotAllowed, where + " does not allow the add-on " + quoted(addon));
    }
  } else if (extensionID) {
    const std::string origin = "chrome-extension://" + *extensionID + "/";
    if (!listHolds(object, "allowed_origins", origin)) {
      add(Kind::callerNotAllowed, where + " does not allow the extension origin " + quoted(origin) +
                                      ", the identity in this application's Info.plist");
    }
  }
}

}  // namespace

BrowserExtensionSetup::ManifestInspection inspectManifests(std::span<const std::filesystem::path> searched,
                                                           bool firefox,
                                                           const std::optional<std::filesystem::path>& thisHost,
                                                           const std::optional<std::string>& extensionID) {
  BrowserExtensionSetup::ManifestInspection inspection;
  inspection.searched.assign(searched.begin(), searched.end());
  if (searched.empty()) return inspection;
  auto& fs = platform::fileSystem();
  // The browser takes the first manifest that is there, readable or not, and looks no further.
  for (const auto& candidate : searched) {
    if (fs.fileSize(candidate) || fs.listDirectory(candidate)) {
      inspection.manifest = candidate;
      break;
    }
  }
  if (!inspection.manifest) {
    inspection.findings.push_back({Kind::missing, searched.front(),
                                   "no host manifest at " + quoted(searched.front().string()) +
                                       (searched.size() > 1 ? " or where every user's are read" : "") +
                                       ": the browser does not know the host"});
    return inspection;
  }
  const auto& manifest = *inspection.manifest;
  const auto size = fs.fileSize(manifest);
  const auto bytes = size && *size <= kMaxManifestBytes ? fs.readFile(manifest, kMaxManifestBytes) : std::nullopt;
  if (!bytes) {
    inspection.findings.push_back({Kind::unreadable, manifest, "the host manifest " + quoted(manifest.string()) +
                                                                   " cannot be read"});
    return inspection;
  }
  simdjson::dom::object object;
  try {
    object = json::internal::readObject(json::internal::parseDocument(*bytes));
  } catch (const std::exception&) {
    inspection.findings.push_back({Kind::notAnObject, manifest, "the host manifest " + quoted(manifest.string()) +
                                                                    " is not a JSON object"});
    return inspection;
  }
  checkContent(manifest, object, firefox, thisHost, extensionID, inspection.findings);
  return inspection;
}

}  // namespace ovra::setup

namespace ovra {

BrowserExtensionSetup::ManifestInspection BrowserExtensionSetup::inspectHostManifest(const Browser& browser) {
  std::vector<std::filesystem::path> searched;
  if (auto user = manifestURL(browser)) searched.push_back(*user);
  for (auto& system : systemManifestURLs(browser)) searched.push_back(std::move(system));
  std::optional<std::filesystem::path> host;
  if (auto executable = platform::mainExecutable()) host = executable->parent_path() / "OvraBrowserHost";
  return setup::inspectManifests(searched, browser.bundleID == "org.mozilla.firefox", host, extensionID());
}

}  // namespace ovra
