#include "bridge/json_coding.h"

#include "bridge/internal/record_reader.h"
#include "json/reader.h"
#include "json/writer.h"

namespace ovra::json {
namespace {

using namespace bridge_internal;

void writeTab(JsonWriter& writer, const Bridge::Tab& tab) {
  writer.beginObject();
  writer.plainKey("id");
  writer.int64(tab.id);
  writer.plainKey("playing");
  writer.boolean(tab.playing);
  writer.plainKey("url");
  writer.string(tab.url);
  writer.plainKey("title");
  writer.string(tab.title);
  if (tab.spatialized) {
    writer.plainKey("spatialized");
    writer.boolean(*tab.spatialized);
  }
  if (tab.route) {
    writer.plainKey("route");
    writer.string(*tab.route);
  }
  writer.endObject();
}

void writeInt64List(JsonWriter& writer, const std::vector<std::int64_t>& list) {
  writer.beginArray();
  for (const auto value : list) writer.int64(value);
  writer.endArray();
}

void writeReport(JsonWriter& writer, const Bridge::Report& report) {
  writer.beginObject();
  if (report.date) {
    writer.plainKey("date");
    writer.float64(*report.date);
  }
  writer.plainKey("version");
  writer.int64(report.version);
  writer.plainKey("tabs");
  writer.beginArray();
  for (const auto& tab : report.tabs) writeTab(writer, tab);
  writer.endArray();
  if (report.openTabIDs) {
    writer.plainKey("openTabIDs");
    writeInt64List(writer, *report.openTabIDs);
  }
  if (report.closedTabIDs) {
    writer.plainKey("closedTabIDs");
    writeInt64List(writer, *report.closedTabIDs);
  }
  writer.endObject();
}

void writeMix(JsonWriter& writer, const Bridge::Mix& mix) {
  writer.beginObject();
  writer.plainKey("gain");
  writer.float32(mix.gain);
  writer.plainKey("spatial");
  writer.boolean(mix.spatial);
  writer.plainKey("x");
  writer.float32(mix.x);
  writer.plainKey("y");
  writer.float32(mix.y);
  writer.plainKey("z");
  writer.float32(mix.z);
  if (mix.earlyReflections) {
    writer.plainKey("earlyReflections");
    writer.float32(*mix.earlyReflections);
  }
  writer.endObject();
}

void writeCommand(JsonWriter& writer, const Bridge::Command& command) {
  writer.beginObject();
  writer.plainKey("id");
  writer.string(command.id.string());
  writer.plainKey("date");
  writer.float64(command.date);
  writer.plainKey("play");
  writer.boolean(command.play);
  writer.endObject();
}

void writeMixes(JsonWriter& writer, const Bridge::MixMap& mixes) {
  writer.beginObject();
  for (const auto& [key, mix] : mixes) {
    writer.key(key);
    writeMix(writer, mix);
  }
  writer.endObject();
}

void writeCommands(JsonWriter& writer, const Bridge::CommandMap& commands) {
  writer.beginObject();
  for (const auto& [key, command] : commands) {
    writer.key(key);
    writeCommand(writer, command);
  }
  writer.endObject();
}

// Builds the whole text before handing it out, so that a failure midway produces nothing.
template <typename Write>
std::string write(std::size_t sizeHint, Write&& body) {
  std::string out;
  out.reserve(sizeHint);
  JsonWriter writer(out);
  body(writer);
  return out;
}

// Rough sizes of the compact forms, to spare the string most of its regrowth.
constexpr std::size_t kTabSize = 160;
constexpr std::size_t kMixSize = 120;
constexpr std::size_t kCommandSize = 140;

}  // namespace

Bridge::Tab decodeTab(std::string_view json) { return readTab(parseDocument(json)); }

Bridge::Report decodeReport(std::string_view json) { return readReport(parseDocument(json)); }

Bridge::Mix decodeMix(std::string_view json) { return readMix(parseDocument(json)); }

Bridge::Command decodeCommand(std::string_view json) { return readCommand(parseDocument(json)); }

Bridge::State decodeState(std::string_view json) { return readState(parseDocument(json)); }

Bridge::MixMap decodeMixMap(std::string_view json) {
  Bridge::MixMap mixes;
  for (const auto member : readObject(parseDocument(json))) {
    // Read before the lookup, so that a malformed duplicate is refused like any other member.
    auto mix = readMix(member.value);
    mixes.try_emplace(std::string(member.key), mix);
  }
  return mixes;
}

ProfileReport decodeProfileReport(std::string_view json) {
  const auto object = readObject(parseDocument(json));
  ProfileReport request;
  request.profile = readUuid(requiredMember(object, "profile"));
  request.report.version = readInt64(requiredMember(object, "version"));
  request.report.tabs = readTabList(requiredMember(object, "tabs"));
  request.report.openTabIDs = readOptionalInt64List(object, "openTabIDs");
  request.report.closedTabIDs = readOptionalInt64List(object, "closedTabIDs");
  return request;
}

std::string encode(const Bridge::Tab& tab) {
  return write(kTabSize, [&](JsonWriter& writer) { writeTab(writer, tab); });
}

void appendEncoded(std::string& out, const Bridge::Tab& tab) {
  // A tab has no number that could fail to encode: nothing is left half written.
  JsonWriter writer(out);
  writeTab(writer, tab);
}

std::string encode(const Bridge::Report& report) {
  return write(64 + kTabSize * report.tabs.size(), [&](JsonWriter& writer) { writeReport(writer, report); });
}

std::string encode(const Bridge::Mix& mix) {
  return write(kMixSize, [&](JsonWriter& writer) { writeMix(writer, mix); });
}

std::string encode(const Bridge::Command& command) {
  return write(kCommandSize, [&](JsonWriter& writer) { writeCommand(writer, command); });
}

std::string encode(const Bridge::State& state) {
  const std::size_t hint = 64 + (kMixSize + 48) * state.mixes.size() + (kCommandSize + 48) * state.commands.size();
  return write(hint, [&](JsonWriter& writer) {
    writer.beginObject();
    writer.plainKey("date");
    writer.float64(state.date);
    writer.plainKey("mixes");
    writeMixes(writer, state.mixes);
    writer.plainKey("commands");
    writeCommands(writer, state.commands);
    writer.endObject();
  });
}

std::string encode(const Bridge::Response& response) {
  const std::size_t hint =
      64 + (kMixSize + 24) * response.mixes.size() + (kCommandSize + 24) * response.commands.size();
  return write(hint, [&](JsonWriter& writer) {
    writer.beginObject();
    writer.plainKey("version");
    writer.int64(Bridge::Response::version());
    writer.plainKey("active");
    writer.boolean(response.active);
    writer.plainKey("mixes");
    writeMixes(writer, response.mixes);
    writer.plainKey("commands");
    writeCommands(writer, response.commands);
    writer.endObject();
  });
}

// A text that is not JSON at all, the commonest damage, is refused without an exception.
std::optional<Bridge::Report> tryDecodeReport(std::string_view json) noexcept {
  const auto root = tryParseDocument(json);
  if (!root) return std::nullopt;
  try {
    return readReport(*root);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Bridge::State> tryDecodeState(std::string_view json) noexcept {
  const auto root = tryParseDocument(json);
  if (!root) return std::nullopt;
  try {
    return readState(*root);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ovra::json
