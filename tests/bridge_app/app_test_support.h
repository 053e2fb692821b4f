#pragma once

// Fixtures for the application side: reports placed in a mailbox as the exchange would leave
// them, and the state file as the browsers would read it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "tests/support/temporary_directory.h"

namespace ovra::testing {

using Bridge = BrowserExtensionBridge;

inline Bridge::Tab makeTab(std::int64_t id, bool playing, std::optional<bool> spatialized = std::nullopt,
                           std::optional<std::string> route = std::nullopt) {
  Bridge::Tab tab;
  tab.id = id;
  tab.playing = playing;
  tab.url = "https://example.com/" + std::to_string(id);
  tab.title = "Tab " + std::to_string(id);
  tab.spatialized = spatialized;
  tab.route = std::move(route);
  return tab;
}

inline Bridge::Mix makeMix(float gain, std::optional<float> earlyReflections = std::nullopt) {
  Bridge::Mix mix;
  mix.gain = gain;
  mix.spatial = true;
  mix.x = 1;
  mix.y = -2;
  mix.z = 0.5f;
  mix.earlyReflections = earlyReflections;
  return mix;
}

// Writes "profile-<profile>.json" as the exchange stores it.
inline void writeReport(const std::filesystem::path& directory, const std::string& profile,
                        std::optional<platform::Date> date, std::vector<Bridge::Tab> tabs, std::int64_t version = 1) {
  Bridge::Report report;
  report.date = date;
  report.version = version;
  report.tabs = std::move(tabs);
  writeFile(directory / ("profile-" + profile + ".json"), bridge::encode(report));
}

// "mix.json" as the browser side reads it; absent when there is none.
inline std::optional<Bridge::State> readStateFile(const std::filesystem::path& directory) {
  std::error_code ignored;
  if (!std::filesystem::exists(directory / "mix.json", ignored)) return std::nullopt;
  return bridge::decodeState(readFile(directory / "mix.json"));
}

}  // namespace ovra::testing
