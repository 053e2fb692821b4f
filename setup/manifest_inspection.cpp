/*
 * Decides which host manifest a browser would use and what is wrong with it. inspectManifests
 * walks the searched places in order and settles on the first one present. It then reads that
 * manifest, parses it as a JSON object and hands it to checkContent, which appends one finding per
 * failed check. An earlier failure (missing, unreadable, not an object) returns at once with that
 * single finding. inspectHostManifest builds the list of places: the user's manifest first, then
 * the layout's system folders for that browser.
 */
#include "setup/internal/manifest_inspection.h"

#include <algorithm>
#include <vector>

#include "json/string_members.h"
#include "platform/bundle.h"
#include "platform/file_system.h"
#include "setup/internal/browser_table.h"

namespace ovra::setup {
namespace {

using Finding = BrowserExtensionSetup::ManifestFinding;
using Kind = Finding::Kind;

// A manifest is a few hundred bytes; anything this large is not one of ours.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A member's text, absent when the key is missing or holds something other than a string, such as
// a list; a comparison against an expected text then fails.
std::optional<std::string> stringMember(const json::StringMembers& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  const auto* text = std::get_if<std::string>(&found->second);
  if (text == nullptr) return std::nullopt;
  return *text;
}

// True only when the key holds a list of strings containing `wanted` exactly; a single string in
// place of a list does not count.
bool listHolds(const json::StringMembers& object, std::string_view key, std::string_view wanted) {
  const auto found = object.find(key);
  if (found == object.end()) return false;
  const auto* list = std::get_if<std::vector<std::string>>(&found->second);
  return list != nullptr && std::find(list->begin(), list->end(), wanted) != list->end();
}

void checkContent(const std::filesystem::path& manifest, const json::StringMembers& object, bool firefox,
                  const std::optional<std::filesystem::path>& thisHost, const std::optional<std::string>& extensionID,
                  std::vector<Finding>& findings) {
  const std::string where = "the host manifest " + quoted(manifest.string());
  const auto add = [&](Kind kind, std::string message) { findings.push_back({kind, manifest, std::move(message)}); };

  // An absent or non-string name compares unequal to the host name, so it is reported as wrongName
  // as well.
  if (stringMember(object, "name") != BrowserExtensionSetup::hostName) {
    add(Kind::wrongName, where + " does not name the host " + quoted(std::string(BrowserExtensionSetup::hostName)));
  }
  if (stringMember(object, "type") != "stdio") add(Kind::wrongType, where + " does not say \"type\": \"stdio\"");

  const auto path = stringMember(object, "path");
  // The three path checks form a chain, and only the first that fails is reported: a relative path
  // is never also checked for being executable. The comparison with thisHost is textual, so an
  // equivalent path spelled differently is reported as notThisHost.
  if (!path || !std::filesystem::path(*path).is_absolute()) {
    add(Kind::hostNotAbsolute, where + " gives no absolute host path, which the browser requires");
  } else if (!platform::fileSystem().isExecutableFile(*path)) {
    add(Kind::hostNotExecutable, where + " points to " + quoted(*path) + ", which is not an executable file");
  } else if (thisHost && *path != thisHost->string()) {
    add(Kind::notThisHost,
        where + " points to " + quoted(*path) + ", not to this application's host " + quoted(thisHost->string()));
  }

  // No caller is checked when allowedCaller gives none, which is the Chromium family without an
  // extension identity.
  if (const auto caller = setup::internal::allowedCaller(firefox, extensionID)) {
    if (!listHolds(object, caller->manifestKey, caller->name)) {
      add(Kind::callerNotAllowed, where + " does not allow the " + std::string(caller->kind) + " " +
                                      quoted(caller->name) +
                                      (firefox ? "" : ", the identity in this application's Info.plist"));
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
  // With no places to search there is nothing to report: the inspection holds neither a manifest
  // nor findings.
  if (searched.empty()) return inspection;
  auto& fs = platform::fileSystem();
  // The browser takes the first manifest that is there, readable or not, and looks no further.
  for (const auto& candidate : searched) {
    // A directory at a candidate path also counts as present and ends the search there.
    if (fs.fileSize(candidate) || fs.listDirectory(candidate)) {
      inspection.manifest = candidate;
      break;
    }
  }
  if (!inspection.manifest) {
    // The finding names the first place, the user's own; the suffix mentions the other places only
    // when more than one was searched.
    inspection.findings.push_back({Kind::missing, searched.front(),
                                   "no host manifest at " + quoted(searched.front().string()) +
                                       (searched.size() > 1 ? " or where every user's are read" : "") +
                                       ": the browser does not know the host"});
    return inspection;
  }
  const auto& manifest = *inspection.manifest;
  const auto size = fs.fileSize(manifest);
  // A file of unknown size, or one over the 1 MiB limit, is never read and ends as unreadable, as
  // does a failed read.
  const auto bytes = size && *size <= kMaxManifestBytes ? fs.readFile(manifest, kMaxManifestBytes) : std::nullopt;
  if (!bytes) {
    inspection.findings.push_back(
        {Kind::unreadable, manifest, "the host manifest " + quoted(manifest.string()) + " cannot be read"});
    return inspection;
  }
  json::StringMembers object;
  // Any exception from the parser, not only a syntax error, is reported as notAnObject.
  try {
    object = json::readStringMembers(*bytes);
  } catch (const std::exception&) {
    inspection.findings.push_back(
        {Kind::notAnObject, manifest, "the host manifest " + quoted(manifest.string()) + " is not a JSON object"});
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
  return setup::inspectManifests(searched, setup::internal::isFirefox(browser.bundleID), hostURL(), extensionID());
}

}  // namespace ovra
