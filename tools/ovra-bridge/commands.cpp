/*
 * Implements the ovra-bridge subcommands browsers, register, doctor, tabs, publish, playback and
 * links. Each command turns browser names into Browser entries with resolve, which fails as a
 * usage error on an unknown name. It then either checks the setup through the registration and
 * installation checks or works through a BrowserExtensionBridge mailbox directory. Results go to
 * standard output as a table or as JSON built with JsonWriter, and errors go to standard error.
 * publish and playback write through the bridge, wait until it is idle, and then read the state
 * file back to confirm from its date that the write landed.
 */
#include "tools/ovra-bridge/commands.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "bridge/browser_extension_bridge.h"
#include "bridge/internal/json_reader.h"
#include "bridge/internal/json_writer.h"
#include "bridge/internal/mailbox_file.h"
#include "bridge/json_coding.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/stop_signals.h"
#include "tools/ovra-bridge/browser_names.h"
#include "tools/ovra-bridge/doctor.h"
#include "tools/ovra-bridge/output.h"

namespace ovra::tool {
namespace {

using Bridge = BrowserExtensionBridge;
using json::internal::JsonWriter;

// Table cells are cut so that a row fits a terminal; --json carries the whole text.
constexpr std::size_t kTitleColumn = 40;
constexpr std::size_t kURLColumn = 60;
// Publication input is a state-sized document at most.
constexpr std::uint64_t kMaxInputBytes = bridge_internal::kMaxMailboxFileBytes;

// Every diagnostic carries the program-name prefix and its own line on standard error.
void error(const std::string& message) { std::cerr << "ovra-bridge: " << message << '\n'; }

// Same lookup as browserNamed, but the valid choices come as preformatted text from
// validBrowserNames().
std::optional<Browser> resolve(const std::string& name) {
  if (auto browser = findBrowser(name)) return browser;
  std::cerr << "ovra-bridge: unknown browser \"" << name << "\"; name one of these (by name or bundle identifier):\n"
            << validBrowserNames();
  return std::nullopt;
}

// plural(1, "mix", "mixes") gives "1 mix", and plural(0, ...) gives "0 mixes".
std::string plural(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Writes the key, then either the string or a JSON null, so the key is always present.
void optionalString(JsonWriter& writer, std::string_view key, const std::optional<std::string>& value) {
  writer.key(key);
  if (value) {
    writer.string(*value);
  } else {
    writer.raw("null");
  }
}

std::optional<std::string> pathText(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return path->string();
}

// The state file as the browsers will read it next; absent when missing or undecodable.
std::optional<Bridge::State> readState(const std::filesystem::path& directory) {
  // Absent when the file is missing or unreadable. tryDecodeState then gives absent for bytes that
  // do not decode.
  const auto bytes = bridge_internal::readMailboxFile(directory / bridge_internal::kStateFileName);
  if (!bytes) return std::nullopt;
  return json::tryDecodeState(*bytes);
}

// The bridge of a browser, with a mailbox that publishing can write into, or an error message.
Bridge* writableBridge(const Browser& browser) {
  // A null result means this bundle identifier has no bridge.
  Bridge* bridge = Bridge::bridge(browser.bundleID);
  if (bridge == nullptr) {
    error("no bridge for " + browser.name);
    return nullptr;
  }
  // A bridge may exist without a mailbox directory, and publishing needs one.
  if (!bridge->directory()) {
    error(browser.name + " has no mailbox in this build (no application group and not a Safari development build)");
    return nullptr;
  }
  // The Safari development mailbox is made by the first write; every other one by registration.
  const auto& development = BrowserExtensionSetup::safariDevelopmentMailbox();
  std::error_code ignored;
  // The Safari development mailbox is exempt because the first write creates it. Any other missing
  // directory is reported with the register command to run. The error_code overload makes a failed
  // check count as not a directory instead of throwing.
  if (!(development && *bridge->directory() == *development) &&
      !std::filesystem::is_directory(*bridge->directory(), ignored)) {
    error(browser.name + "'s mailbox \"" + bridge->directory()->string() + "\" does not exist; run: ovra-bridge register \"" +
          browser.name + "\"");
    return nullptr;
  }
  return bridge;
}

// The profile name behind each tab identifier of a mailbox, found by hashing each tab number
// with each profile file's name, exactly as the inventory forms identifiers.
std::map<std::string, std::string> profilesOf(const std::filesystem::path& directory,
                                              const std::vector<Bridge::InventoryEntry>& entries) {
  // Profile names are the file names with the prefix and suffix removed. The length test keeps the
  // two from overlapping, so a name that is exactly prefix plus suffix yields an empty profile
  // name.
  std::vector<std::string> profiles;
  if (auto names = platform::fileSystem().listDirectory(directory)) {
    for (const std::string& name : *names) {
      const std::string_view prefix = bridge_internal::kProfileFilePrefix;
      const std::string_view suffix = bridge_internal::kProfileFileExtension;
      if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix)) {
        profiles.push_back(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
      }
    }
  }
  std::map<std::string, std::string> result;
  for (const auto& entry : entries) {
    for (const auto& profile : profiles) {
      // The first profile whose hash matches wins. An entry that matches no profile is left out of
      // the map, and tabsCommand shows it as "?". The cost is one tabID call per entry and profile
      // pair.
      if (Bridge::tabID(profile, entry.tab.id) == entry.id) {
        result.emplace(entry.id, profile);
        break;
      }
    }
  }
  return result;
}

std::optional<std::string> readInput(const std::optional<std::string>& file) {
  // No file, or "-", means standard input.
  if (file && *file != "-") {
    auto& fs = platform::fileSystem();
    // Checking the size first rejects an oversized file without reading it, and readFile is capped
    // at the same limit.
    const auto size = fs.fileSize(*file);
    if (!size) {
      error("cannot read \"" + *file + "\"");
      return std::nullopt;
    }
    if (*size > kMaxInputBytes) {
      error("\"" + *file + "\" is larger than " + std::to_string(kMaxInputBytes) + " bytes");
      return std::nullopt;
    }
    auto bytes = fs.readFile(*file, kMaxInputBytes);
    if (!bytes) error("cannot read \"" + *file + "\"");
    return bytes;
  }
  std::string bytes;
  char buffer[65536];
  // The final chunk makes read() return false while gcount() is still above zero, so it is
  // appended anyway. The loop ends once a read yields nothing. The limit is checked after each
  // append, so at most one buffer beyond the limit is held.
  while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
    if (bytes.size() > kMaxInputBytes) {
      error("standard input is larger than " + std::to_string(kMaxInputBytes) + " bytes");
      return std::nullopt;
    }
  }
  // bad() separates a real read error from the end-of-file state that normally ends the loop.
  if (std::cin.bad()) {
    error("cannot read standard input");
    return std::nullopt;
  }
  return bytes;
}

std::optional<Bridge::MixMap> decodeMixes(std::string_view text, const std::string& source) {
  Bridge::MixMap mixes;
  try {
    // Throws DecodingError when the text is not JSON, is not an object, or holds a value that is
    // not a mix. The catch below reports all three cases with the source name.
    const auto object = json::internal::readObject(json::internal::parseDocument(text));
    for (const auto member : object) {
      // The first of two equal names counts, as everywhere else the project reads JSON.
      mixes.emplace(std::string(member.key), json::internal::readMix(member.value));
    }
  } catch (const json::DecodingError& problem) {
    error(source + " is not a JSON object of tab identifiers to mixes: " + problem.what());
    return std::nullopt;
  }
  // Keys that are not tab identifiers stay in the map and are published. The check only warns.
  for (const auto& [id, mix] : mixes) {
    if (!Bridge::isExtensionTabID(id)) {
      std::cerr << "ovra-bridge: warning: \"" << id
                << "\" is not a tab identifier (see ovra-bridge tabs); no browser will look it up\n";
    }
  }
  return mixes;
}

}  // namespace

// The JSON text is built in every case but printed only with --json. Table rows are collected only
// without it.
int browsersCommand(bool json) {
  std::vector<std::vector<std::string>> rows;
  std::string text;
  JsonWriter writer(text);
  writer.beginArray();
  for (const Browser& browser : allBrowsers()) {
    std::optional<std::string> mailbox;
    std::optional<std::string> manifest;
    // Absent for Safari, whose extension ships inside the application.
    std::optional<Registration> registration;
    if (isSafari(browser)) {
      if (Bridge* bridge = Bridge::bridge(browser.bundleID)) mailbox = pathText(bridge->directory());
    } else {
      registration = checkRegistration(browser);
      mailbox = registration->mailbox.string();
      manifest = pathText(registration->manifest);
    }
    // Without a registration, as for Safari, registered is false. The JSON output writes null in
    // that case instead.
    const bool registered = registration && registration->manifestExists && registration->problems.empty();
    if (json) {
      writer.beginObject();
      writer.key("name");
      writer.string(browser.name);
      writer.key("bundleID");
      writer.string(browser.bundleID);
      optionalString(writer, "mailbox", mailbox);
      optionalString(writer, "manifest", manifest);
      writer.key("registered");
      if (registration) {
        writer.boolean(registered);
      } else {
        writer.raw("null");
      }
      writer.key("problems");
      writer.beginArray();
      if (registration) {
        for (const auto& problem : registration->problems) writer.string(problem.problem);
      }
      writer.endArray();
      writer.endObject();
    } else {
      std::string state = "-";
      // The cell reads "-" for Safari, "yes" when registered, "broken" when the manifest exists
      // but has problems, and "no" otherwise.
      if (registration) state = registered ? "yes" : registration->manifestExists ? "broken" : "no";
      rows.push_back({browser.name, browser.bundleID, state, mailbox.value_or("(none)"), manifest.value_or("-")});
    }
  }
  writer.endArray();
  if (json) {
    std::cout << text << '\n';
  } else {
    printTable(std::cout, {"BROWSER", "BUNDLE ID", "REGISTERED", "MAILBOX", "MANIFEST"}, rows);
  }
  return kSuccess;
}

int registerCommand(const std::vector<std::string>& names, bool all) {
  // At least one name, or --all, is required.
  if (!all && names.empty()) {
    error("register: name at least one browser, or pass --all");
    return kUsageError;
  }
  std::vector<Browser> browsers;
  if (all) {
    // --all takes only the native table, so Safari is never among the browsers. Naming Safari
    // explicitly reaches the Safari error below.
    browsers = BrowserExtensionSetup::nativeBrowsers();
  } else {
    for (const auto& name : names) {
      auto browser = resolve(name);
      if (!browser) return kUsageError;
      browsers.push_back(*browser);
    }
  }

  // A failing browser sets kFailure but does not stop the others from being registered.
  int status = kSuccess;
  for (const Browser& browser : browsers) {
    if (isSafari(browser)) {
      error("Safari needs no registration: its extension is part of the application");
      status = kFailure;
      continue;
    }
    const auto manifest = manifestPath(browser);
    const auto mailbox = BrowserExtensionSetup::mailboxURL(browser.bundleID);
    std::error_code ignored;
    // Both existence checks run before registerHost changes anything, so the report can say
    // "created" or "kept" and "wrote" or "rewrote". On error the error_code overload of exists
    // returns false.
    const bool mailboxExisted = std::filesystem::exists(mailbox, ignored);
    const bool manifestExisted = manifest && std::filesystem::exists(*manifest, ignored);
    const bool manifestDirectoryExisted = manifest && std::filesystem::exists(manifest->parent_path(), ignored);
    try {
      // Exceptions other than the two caught below propagate out of the command.
      BrowserExtensionSetup::registerHost(browser);
    } catch (const BrowserExtensionSetup::FileNotFoundError&) {
      // The library says only "not found"; the installation check says what is missing.
      const auto problems = checkInstallation();
      // Only the first installation problem is shown, with its fix. If the check finds none, a
      // generic cause is given.
      error("cannot register " + browser.name + ": " +
            (problems.empty() ? std::string("the host or the extension identity is missing")
                              : problems.front().problem + "; " + problems.front().fix));
      status = kFailure;
      continue;
    } catch (const std::system_error& failure) {
      error("cannot register " + browser.name + ": " + failure.what());
      status = kFailure;
      continue;
    }
    std::cout << "Registered " << browser.name << " (" << browser.bundleID << ")\n"
              << "  " << (mailboxExisted ? "kept    " : "created ") << "mailbox    " << mailbox.string()
              << (mailboxExisted ? "" : " (mode 0700)") << '\n';
    if (manifest) {
      if (!manifestDirectoryExisted) std::cout << "  created directory  " << manifest->parent_path().string() << '\n';
      std::cout << "  " << (manifestExisted ? "rewrote " : "wrote   ") << "manifest   " << manifest->string() << '\n';
    }
  }
  return status;
}

int doctorCommand(const std::vector<std::string>& names, bool json) {
  std::vector<Browser> browsers;
  // With no names every native browser is checked. A named Safari is dropped without a message, so
  // "doctor Safari" checks only the installation.
  if (names.empty()) {
    browsers = BrowserExtensionSetup::nativeBrowsers();
  } else {
    for (const auto& name : names) {
      auto browser = resolve(name);
      if (!browser) return kUsageError;
      if (!isSafari(*browser)) browsers.push_back(*browser);
    }
  }

  const std::vector<Problem> installation = checkInstallation();
  std::vector<Registration> registrations;
  // The total of installation and registration problems decides both "ok" and the exit status.
  std::size_t count = installation.size();
  for (const Browser& browser : browsers) {
    registrations.push_back(checkRegistration(browser));
    count += registrations.back().problems.size();
  }

  if (json) {
    std::string text;
    JsonWriter writer(text);
    writer.beginObject();
    writer.key("ok");
    writer.boolean(count == 0);
    writer.key("problems");
    writer.beginArray();
    const auto write = [&](const Problem& problem) {
      writer.beginObject();
      writer.key("subject");
      writer.string(problem.subject);
      writer.key("problem");
      writer.string(problem.problem);
      writer.key("fix");
      writer.string(problem.fix);
      writer.endObject();
    };
    for (const auto& problem : installation) write(problem);
    for (const auto& registration : registrations) {
      for (const auto& problem : registration.problems) write(problem);
    }
    writer.endArray();
    writer.endObject();
    std::cout << text << '\n';
    return count == 0 ? kSuccess : kFailure;
  }

  const auto print = [](const std::vector<Problem>& problems) {
    for (const auto& problem : problems) {
      std::cout << "  problem: " << problem.problem << "\n      fix: " << problem.fix << '\n';
    }
  };
  // With no installation problems the host path and extension identity are shown, with "?" for
  // either one that is absent.
  if (installation.empty()) {
    std::cout << "Ovra: ok (host " << hostExecutable().value_or("?").string() << ", extension "
              << BrowserExtensionSetup::extensionID().value_or("?") << ")\n";
  } else {
    std::cout << "Ovra:\n";
    print(installation);
  }
  for (const auto& registration : registrations) {
    if (registration.problems.empty()) {
      std::cout << registration.browser.name << ": ok\n";
    } else {
      std::cout << registration.browser.name << ":\n";
      print(registration.problems);
    }
  }
  if (count == 0) {
    std::cout << "All is well: every browser checked can reach the host.\n";
    return kSuccess;
  }
  // For example, three problems print "3 problems found." and the command returns kFailure.
  std::cout << plural(count, "problem", "problems") << " found.\n";
  return kFailure;
}

int tabsCommand(const TabsOptions& options) {
  std::vector<Browser> browsers;
  // One named browser, or every known browser including Safari.
  if (options.browser) {
    auto browser = resolve(*options.browser);
    if (!browser) return kUsageError;
    browsers.push_back(*browser);
  } else {
    browsers = allBrowsers();
  }

  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> reportingWithoutTabs;
  std::string text;
  JsonWriter writer(text);
  writer.beginArray();
  for (const Browser& browser : browsers) {
    Bridge* bridge = Bridge::bridge(browser.bundleID);
    // Browsers without a bridge, without a mailbox, or without a readable inventory are skipped
    // silently. They are not counted as reporting without tabs.
    if (bridge == nullptr || !bridge->directory()) continue;
    const auto entries = bridge->inventory(options.idle);
    if (!entries) continue;
    if (entries->empty()) reportingWithoutTabs.push_back(browser.name);
    // An entry of the live inventory is live; the rest of the idle one is idle.
    std::set<std::string> live;
    // The idle inventory holds live entries too, so a second, live-only read is needed to tell
    // them apart.
    if (options.idle) {
      if (const auto liveEntries = bridge->inventory(false)) {
        for (const auto& entry : *liveEntries) live.insert(entry.id);
      }
    }
    const auto profiles = profilesOf(*bridge->directory(), *entries);
    for (const auto& entry : *entries) {
      // Without --idle only the live inventory was read, so every entry is live.
      const bool isLive = !options.idle || live.contains(entry.id);
      const auto profile = profiles.find(entry.id);
      const std::string profileName = profile == profiles.end() ? "?" : profile->second;
      if (options.json) {
        writer.beginObject();
        writer.key("browser");
        writer.string(browser.bundleID);
        writer.key("id");
        writer.string(entry.id);
        writer.key("profile");
        writer.string(profileName);
        writer.key("state");
        writer.string(isLive ? "live" : "idle");
        writer.key("tab");
        writer.raw(json::encode(entry.tab));
        writer.endObject();
      } else {
        // Titles and URLs are shortened only in the table. JSON carries the full tab.
        rows.push_back({browser.name, entry.id, profileName, isLive ? "live" : "idle", entry.tab.playing ? "yes" : "no",
                        shorten(entry.tab.title, kTitleColumn), shorten(entry.tab.url, kURLColumn)});
      }
    }
  }
  writer.endArray();

  if (options.json) {
    std::cout << text << '\n';
    return kSuccess;
  }
  if (!rows.empty()) printTable(std::cout, {"BROWSER", "TAB ID", "PROFILE", "STATE", "PLAYING", "TITLE", "URL"}, rows);
  for (const auto& name : reportingWithoutTabs) std::cout << name << ": profiles are reporting, without tabs.\n";
  // browsers.front() is the single resolved browser whenever options.browser is set.
  if (rows.empty() && reportingWithoutTabs.empty()) {
    std::cout << (options.browser ? "No profile of " + browsers.front().name : std::string("No browser profile"))
              << " has reported in the last " << (options.idle ? "120" : "6") << " seconds.\n";
  }
  return kSuccess;
}

int publishCommand(const PublishOptions& options) {
  // Input is read and decoded before the mailbox is checked, so input errors are reported first.
  const auto browser = resolve(options.browser);
  if (!browser) return kUsageError;
  const std::string source = options.file && *options.file != "-" ? "\"" + *options.file + "\"" : "standard input";
  const auto input = readInput(options.file);
  if (!input) return kFailure;
  const auto mixes = decodeMixes(*input, source);
  if (!mixes) return kFailure;
  Bridge* bridge = writableBridge(*browser);
  if (bridge == nullptr) return kFailure;

  std::optional<platform::StopSignals> stopSignals;
  if (options.every) {
    // A long period only draws a warning, and publishing goes ahead.
    if (*options.every >= Bridge::lifetime) {
      std::cerr << "ovra-bridge: warning: publishing every " << *options.every
                << " seconds lets the state file age past its 6-second lifetime between writes\n";
    }
    if (mixes->empty() && !options.keepAlive) {
      std::cerr << "ovra-bridge: warning: empty mixes without --keep-alive are written once and then left to age\n";
    }
    // Taken before the first write, so that an interrupt never stops the process halfway
    // through one.
    try {
      // Constructing StopSignals can throw. If it does, the command stops before anything has been
      // written.
      stopSignals.emplace();
    } catch (const std::system_error& failure) {
      error(std::string("cannot wait for an interrupt: ") + failure.what());
      return kFailure;
    }
  }

  // The start time is taken before publishing. A state date earlier than this start time shows
  // that the write did not land.
  const platform::Date start = platform::now();
  bridge->publish(*mixes, options.keepAlive);
  // Waiting until idle ensures the write has finished before the file is read back.
  bridge->waitUntilIdle();
  const auto state = readState(*bridge->directory());
  // A fresh bridge always writes its first publication; an older date means the write failed.
  if (!state || state->date < start) {
    error("could not write \"" + (*bridge->directory() / bridge_internal::kStateFileName).string() + "\"");
    return kFailure;
  }
  std::cout << "Published " << plural(mixes->size(), "mix", "mixes") << " to " << browser->name << ": "
            << (*bridge->directory() / bridge_internal::kStateFileName).string() << '\n';
  if (!options.every) return kSuccess;

  std::cout << "Republishing every " << *options.every << " seconds until interrupted." << std::endl;
  // arrivedWithin waits up to the period and returns true on an interrupt, which ends the loop.
  // Writes inside the loop are not read back.
  while (!stopSignals->arrivedWithin(*options.every)) {
    bridge->publish(*mixes, options.keepAlive);
    bridge->waitUntilIdle();
  }
  std::cout << "Stopped." << std::endl;
  return kSuccess;
}

int playbackCommand(const std::string& browserName, const std::string& tabID, std::optional<bool> play) {
  const auto browser = resolve(browserName);
  if (!browser) return kUsageError;
  Bridge* bridge = writableBridge(*browser);
  if (bridge == nullptr) return kFailure;

  // Builds a message that fits the cause: a malformed identifier, or a valid one that a toggle
  // looked for among live profiles only.
  const auto missing = [&] {
    std::string message = "tab \"" + tabID + "\" is not in " + browser->name + "'s inventory";
    if (!Bridge::isExtensionTabID(tabID)) {
      message += " (tab identifiers look like extension-<32 hex digits>; see ovra-bridge tabs)";
    } else if (!play) {
      message += " of live profiles (a toggle needs to know whether the tab plays; use play or pause for an idle tab)";
    }
    error(message);
    return kFailure;
  };
  // Play or pause searches the idle inventory, which includes idle tabs. A toggle searches only
  // live profiles, because it must know whether the tab is playing.
  const auto entries = bridge->inventory(play.has_value());
  if (!entries) return missing();
  const auto found = std::find_if(entries->begin(), entries->end(), [&](const auto& entry) { return entry.id == tabID; });
  if (found == entries->end()) return missing();

  // This process starts with no mixes; carry over the ones in effect so that the command does
  // not silence what the application published before.
  if (const auto state = readState(*bridge->directory());
      state && !state->mixes.empty() && bridge_internal::isFresh(state->date, platform::now(), Bridge::lifetime)) {
    // Only mixes that are non-empty and still within Bridge::lifetime are carried over. Stale or
    // empty ones are left out.
    bridge->publish(state->mixes);
  }
  const platform::Date start = platform::now();
  // A false return is reported the same way as a tab missing from the inventory.
  if (!bridge->sendPlayback(tabID, play)) return missing();
  bridge->waitUntilIdle();

  const auto state = readState(*bridge->directory());
  // The default iterator is never compared, because the next line tests !state first.
  const auto command = state ? state->commands.find(tabID) : Bridge::CommandMap::const_iterator();
  // A command dated before the start time shows that this write did not land.
  if (!state || command == state->commands.end() || command->second.date < start) {
    error("could not write \"" + (*bridge->directory() / bridge_internal::kStateFileName).string() + "\"");
    return kFailure;
  }
  // The value read back shows what was actually sent, so a toggle reports it as play or pause.
  const bool plays = command->second.play;
  std::cout << "Sent " << (plays ? "play" : "pause") << (play ? "" : " (toggle)") << " to tab " << found->tab.id
            << " \"" << shorten(found->tab.title, kTitleColumn) << "\" of " << browser->name << ": "
            << (*bridge->directory() / bridge_internal::kStateFileName).string() << '\n';
  return kSuccess;
}

// With no name, links lists the native browsers. The JSON is built in every case and printed only
// when asked for.
int linksCommand(const std::optional<std::string>& name, bool json) {
  std::vector<Browser> browsers;
  if (name) {
    auto browser = resolve(*name);
    if (!browser) return kUsageError;
    browsers.push_back(*browser);
  } else {
    browsers = BrowserExtensionSetup::nativeBrowsers();
  }
  std::string text;
  JsonWriter writer(text);
  writer.beginArray();
  std::vector<std::vector<std::string>> rows;
  for (const Browser& browser : browsers) {
    // The store page and extensions page may be absent. Tables show "-" and JSON shows null.
    const auto store = BrowserExtensionSetup::storeURL(browser);
    const auto extensions = browser.extensionsURL();
    writer.beginObject();
    writer.key("name");
    writer.string(browser.name);
    writer.key("bundleID");
    writer.string(browser.bundleID);
    optionalString(writer, "store", store);
    optionalString(writer, "extensions", extensions);
    writer.endObject();
    rows.push_back({browser.name, store.value_or("-"), extensions.value_or("-")});
  }
  writer.endArray();
  if (json) {
    std::cout << text << '\n';
  } else {
    printTable(std::cout, {"BROWSER", "STORE PAGE", "EXTENSIONS PAGE"}, rows);
  }
  return kSuccess;
}

}  // namespace ovra::tool
