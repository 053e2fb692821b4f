#include "bridge/internal/record_reader.h"

#include <string>

namespace ovra::bridge_internal {
using namespace json;
using simdjson::dom::element;
using Bridge = BrowserExtensionBridge;

Bridge::Tab readTab(element element) {
  const auto tab = readObject(element);
  Bridge::Tab result;
  result.id = readInt64(requiredMember(tab, "id"));
  result.playing = readBool(requiredMember(tab, "playing"));
  result.url = readString(requiredMember(tab, "url"));
  result.title = readString(requiredMember(tab, "title"));
  result.spatialized = readOptionalBool(tab, "spatialized");
  if (auto route = readOptionalString(tab, "route")) result.route.emplace(*route);
  return result;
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
  const auto mix = readObject(element);
  Bridge::Mix result;
  result.gain = readFloat(requiredMember(mix, "gain"));
  result.spatial = readBool(requiredMember(mix, "spatial"));
  result.x = readFloat(requiredMember(mix, "x"));
  result.y = readFloat(requiredMember(mix, "y"));
  result.z = readFloat(requiredMember(mix, "z"));
  result.earlyReflections = readOptionalFloat(mix, "earlyReflections");
  return result;
}

Bridge::Command readCommand(element element) {
  const auto command = readObject(element);
  Bridge::Command result;
  result.id = readUuid(requiredMember(command, "id"));
  result.date = readDate(requiredMember(command, "date"));
  result.play = readBool(requiredMember(command, "play"));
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
