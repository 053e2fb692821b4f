#include "bridge/internal/record_reader.h"

#include <array>
#include <string>

namespace ovra::bridge_internal {
using namespace json;
using simdjson::dom::element;
using Bridge = BrowserExtensionBridge;

Bridge::Tab readTab(element element) {
  Bridge::Tab result;
  readTab(element, result);
  return result;
}

void readTab(element element, Bridge::Tab& result) {
  static constexpr std::array<std::string_view, 6> kNames = {"id", "playing", "url", "title", "spatialized", "route"};
  const Members tab(readObject(element), kNames);
  result.id = readInt64(tab.required(0));
  result.playing = readBool(tab.required(1));
  result.url = readString(tab.required(2));
  result.title = readString(tab.required(3));
  result.spatialized.reset();
  if (auto spatialized = tab.optional(4)) result.spatialized = readBool(*spatialized);
  if (auto route = tab.optional(5)) {
    if (result.route) {
      *result.route = readString(*route);
    } else {
      result.route.emplace(readString(*route));
    }
  } else {
    result.route.reset();
  }
}

std::vector<Bridge::Tab> readTabList(element element) {
  const auto array = readArray(element);
  std::vector<Bridge::Tab> tabs;
  tabs.reserve(array.size());
  for (const auto item : array) tabs.push_back(readTab(item));
  return tabs;
}

Bridge::Report readReport(element element) {
  const auto report = readObject(element);
  Bridge::Report result;
  result.date = readOptionalDate(report, "date");
  result.version = readInt64(requiredMember(report, "version"));
  result.tabs = readTabList(requiredMember(report, "tabs"));
  result.openTabIDs = readOptionalInt64List(report, "openTabIDs");
  result.closedTabIDs = readOptionalInt64List(report, "closedTabIDs");
  return result;
}

Bridge::Mix readMix(element element) {
  static constexpr std::array<std::string_view, 6> kNames = {"gain", "spatial", "x", "y", "z", "earlyReflections"};
  const Members mix(readObject(element), kNames);
  Bridge::Mix result;
  result.gain = readFloat(mix.required(0));
  result.spatial = readBool(mix.required(1));
  result.x = readFloat(mix.required(2));
  result.y = readFloat(mix.required(3));
  result.z = readFloat(mix.required(4));
  if (auto earlyReflections = mix.optional(5)) result.earlyReflections = readFloat(*earlyReflections);
  return result;
}

Bridge::Command readCommand(element element) {
  static constexpr std::array<std::string_view, 3> kNames = {"id", "date", "play"};
  const Members command(readObject(element), kNames);
  Bridge::Command result;
  result.id = readUuid(command.required(0));
  result.date = readDate(command.required(1));
  result.play = readBool(command.required(2));
  return result;
}

Bridge::State readState(element element) {
  const auto state = readObject(element);
  Bridge::State result;
  result.date = readDate(requiredMember(state, "date"));

  const auto mixes = readObject(requiredMember(state, "mixes"));
  result.mixes.reserve(mixes.size());
  for (const auto member : mixes) {
    // try_emplace keeps the first of duplicate keys, as member lookup does.
    auto mix = readMix(member.value);
    result.mixes.try_emplace(std::string(member.key), mix);
  }

  const auto commands = readObject(requiredMember(state, "commands"));
  result.commands.reserve(commands.size());
  for (const auto member : commands) {
    auto command = readCommand(member.value);
    result.commands.try_emplace(std::string(member.key), command);
  }
  return result;
}

}  // namespace ovra::bridge_internal
