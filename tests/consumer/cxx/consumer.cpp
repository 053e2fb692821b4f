// An application in C++, built with find_package(OvraBridge) against an installed copy of the
// library, through its C++ interface.  It answers the requests of the C consumer (../c/consumer.c)
// the same way, except that a publication names its mixes word by word:
//   publish KEEP_ALIVE [TAB GAIN SPATIAL X Y Z EARLY_REFLECTIONS-or--]...

#include <ovra/bridge/browser_extension_bridge.h>
#include <ovra/setup/browser_extension_setup.h>
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bridge = ovra::BrowserExtensionBridge;
using Setup = ovra::BrowserExtensionSetup;

std::string jsonString(const std::string& text) {
  std::ostringstream out;
  out << '"';
  for (const char c : text) {
    // The comparison goes through unsigned char because char may be signed, and then bytes at or
    // above 0x80 would count as control bytes and index digits with a negative value.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (byte < 0x20) {
      static const char* const digits = "0123456789abcdef";
      out << "\\u00" << digits[byte >> 4] << digits[byte & 0xf];
    } else {
      out << c;
    }
  }
  out << '"';
  return out.str();
}

std::string flag(bool value) { return value ? "true" : "false"; }

// The id, playing, url and title keys are always written; spatialized and route are written only
// when their optionals hold a value, and are left out rather than set to null.
std::string tabJson(const Bridge::Tab& tab) {
  std::string json = "{\"id\":" + std::to_string(tab.id) + ",\"playing\":" + flag(tab.playing) +
                     ",\"url\":" + jsonString(tab.url) + ",\"title\":" + jsonString(tab.title);
  if (tab.spatialized) json += ",\"spatialized\":" + flag(*tab.spatialized);
  if (tab.route) json += ",\"route\":" + jsonString(*tab.route);
  return json + "}";
}

// Every entry is labelled with the same bundleID, the one remembered by the last open; an empty
// list gives "[]".
std::string inventoryJson(const std::string& bundleID, const std::vector<Bridge::InventoryEntry>& entries) {
  std::string json = "[";
  for (const auto& entry : entries) {
    // A comma goes before every entry except the first: a size above 1 means something already
    // follows the opening bracket.
    if (json.size() > 1) json += ",";
    json += "{\"browser\":" + jsonString(bundleID) + ",\"id\":" + jsonString(entry.id) +
            ",\"profile\":" + jsonString(entry.profile) + ",\"state\":" + (entry.live ? "\"live\"" : "\"idle\"") +
            ",\"tab\":" + tabJson(entry.tab) + "}";
  }
  return json + "]";
}

// Skips leading whitespace and returns the rest of the line, spaces included, so a browser name or
// a tab identifier may contain spaces; it returns an empty string when nothing is left.
std::string rest(std::istringstream& words) {
  std::string text;
  std::getline(words >> std::ws, text);
  return text;
}

// Publishing returns at once; the answer waits for the write.
std::string written(Bridge& bridge) {
  const auto failure = bridge.lastWriteFailure();
  return failure ? "error could not write \"" + failure->file.string() + "\": " + failure->reason : "ok";
}

}  // namespace

// bundleID is kept next to the bridge because the inventory entries do not carry the browser
// themselves.
int main() {
  Bridge* bridge = nullptr;
  std::string bundleID;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string request;
    words >> request;
    std::string answer;
    if (request == "open") {
      const auto browser = Setup::browserNamed(rest(words));
      bridge = browser ? Bridge::bridge(browser->bundleID) : nullptr;
      bundleID = browser ? browser->bundleID : "";
      answer = bridge != nullptr ? "ok" : "error unknown browser";
    } else if (request == "tabs") {
      int retainIdle = 0;
      words >> retainIdle;
      // A missing or unreadable number leaves retainIdle at 0, so idle entries are not kept.
      const auto entries = bridge->inventory(retainIdle != 0);
      // When inventory has no value, the answer is the literal null rather than an error line.
      answer = entries ? inventoryJson(bundleID, *entries) : "null";
    } else if (request == "publish") {
      int keepAlive = 0;
      words >> keepAlive;
      Bridge::MixMap mixes;
      std::string tab;
      std::string earlyReflections;
      Bridge::Mix mix;
      int spatial = 0;
      // Reads groups of seven words until one is incomplete or unreadable, so an unfinished group
      // at the end is dropped; mix is reused and every field is set again on each pass; a tab
      // named twice keeps its last mix.
      while (words >> tab >> mix.gain >> spatial >> mix.x >> mix.y >> mix.z >> earlyReflections) {
        mix.spatial = spatial != 0;
        mix.earlyReflections =
            earlyReflections == "-" ? std::nullopt : std::optional<float>(std::stof(earlyReflections));
        mixes[tab] = mix;
      }
      // The map may be empty when no complete group was read.
      bridge->publish(mixes, keepAlive != 0);
      answer = written(*bridge);
    } else if (request == "playback") {
      int play = 0;
      words >> play;
      const std::string tab = rest(words);
      // A playback that was sent still answers with the outcome of the write, like a publication.
      answer =
          bridge->sendPlayback(tab, play != 0) ? written(*bridge) : "error tab " + tab + " is not in the inventory";
    } else if (request == "store") {
      const auto browser = Setup::browserNamed(rest(words));
      const auto url = browser ? Setup::storeURL(*browser) : std::nullopt;
      answer = url.value_or("none");
    } else if (request == "tabid") {
      std::int64_t tab = 0;
      words >> tab;
      // The tab number comes first and the profile is the rest of the line, so the profile may
      // contain spaces.
      answer = Bridge::tabID(rest(words), tab);
    } else {
      answer = "error unknown request " + request;
    }
    // std::endl flushes, so a driver that reads one answer per request gets each answer before it
    // sends the next request.
    std::cout << answer << std::endl;
  }
  return 0;
}
