// The decoders of the bridge records on arbitrary text.  Each decoder either yields a record or
// throws json::DecodingError (nothing else, and no crash however deep or large the text); a
// decoded record encodes without error, and its encoding decodes to the same record.

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "bridge/json_coding.h"
#include "fuzz/fuzz_target.h"

namespace {

using ovra::fuzz::check;
using ovra::fuzz::fail;
using Bridge = ovra::BrowserExtensionBridge;
namespace json = ovra::json;
namespace bridge = ovra::bridge;

// Bit for bit, so that a float or date that drifts on the way through the text shows.
template <typename T>
bool same(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
template <typename T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  return a.has_value() == b.has_value() && (!a || same(*a, *b));
}
bool same(const Bridge::Tab& a, const Bridge::Tab& b) {
  return a.id == b.id && a.playing == b.playing && a.url == b.url && a.title == b.title &&
         a.spatialized == b.spatialized && a.route == b.route;
}

template <typename T>
bool sameList(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t index = 0; index < a.size(); ++index) {
    if constexpr (std::is_integral_v<T>) {
      if (a[index] != b[index]) return false;
    } else {
      if (!same(a[index], b[index])) return false;
    }
  }
  return true;
}
template <typename T>
bool sameList(const std::optional<std::vector<T>>& a, const std::optional<std::vector<T>>& b) {
  return a.has_value() == b.has_value() && (!a || sameList(*a, *b));
}

bool same(const Bridge::Report& a, const Bridge::Report& b) {
  return same(a.date, b.date) && a.version == b.version && sameList(a.tabs, b.tabs) &&
         sameList(a.openTabIDs, b.openTabIDs) && sameList(a.closedTabIDs, b.closedTabIDs);
}

bool same(const Bridge::Mix& a, const Bridge::Mix& b) {
  return same(a.gain, b.gain) && a.spatial == b.spatial && same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z) &&
         same(a.earlyReflections, b.earlyReflections);
}

bool same(const Bridge::Command& a, const Bridge::Command& b) {
  return a.id == b.id && same(a.date, b.date) && a.play == b.play;
}

template <typename Map>
bool sameMap(const Map& a, const Map& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const auto found = b.find(key);
    if (found == b.end() || !same(value, found->second)) return false;
  }
  return true;
}

bool same(const Bridge::State& a, const Bridge::State& b) {
  return same(a.date, b.date) && sameMap(a.mixes, b.mixes) && sameMap(a.commands, b.commands);
}

// Decodes `input` as one record kind; when that works, checks the round trip.  Returns whether
// it decoded.
template <typename Record>
bool roundTrip(std::string_view input, Record (*decode)(std::string_view), const char* kind) {
  std::optional<Record> record;
  try {
    record = decode(input);
  } catch (const json::DecodingError&) {
    return false;
  }
  std::string text;
  try {
    text = bridge::encode(*record);
  } catch (const json::EncodingError&) {
    fail(std::string("a decoded ") + kind + " does not encode");
  }
  try {
    check(same(*record, decode(text)), std::string(kind) + " changes on its way through its encoding");
  } catch (const json::DecodingError&) {
    fail(std::string("the encoding of a decoded ") + kind + " does not decode");
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  roundTrip<Bridge::Tab>(input, bridge::decodeTab, "Tab");
  roundTrip<Bridge::Mix>(input, bridge::decodeMix, "Mix");
  roundTrip<Bridge::Command>(input, bridge::decodeCommand, "Command");
  const bool report = roundTrip<Bridge::Report>(input, bridge::decodeReport, "Report");
  const bool state = roundTrip<Bridge::State>(input, bridge::decodeState, "State");
  // The readers of mailbox files use the non-throwing forms; they must agree.
  check(bridge::tryDecodeReport(input).has_value() == report, "tryDecodeReport disagrees with decodeReport");
  check(bridge::tryDecodeState(input).has_value() == state, "tryDecodeState disagrees with decodeState");
  return 0;
}

namespace ovra::fuzz {

std::vector<std::string> generatedInputs() {
  std::vector<std::string> inputs;
  // Deep enough to overflow the stack of any recursive reader, under every member kind.
  const std::string deep = nestedArrays(1'000'000);
  inputs.push_back(deep);
  inputs.push_back(R"({"version":1,"tabs":[],"extra":)" + deep + "}");
  inputs.push_back(R"({"date":1,"mixes":{},"commands":{},"x":)" + deep + "}");
  inputs.push_back(std::string(500'000, '{'));
  // Just above the mailbox file limit: a report of many tabs.
  std::string tabs = R"({"version":1,"tabs":[)";
  while (tabs.size() < 4'300'000) tabs += R"({"id":1,"playing":false,"url":"https://a.example/","title":"t"},)";
  tabs.back() = ']';
  tabs += '}';
  inputs.push_back(tabs);
  // A string of 3 MB, and text that is not UTF-8 inside and outside strings.
  inputs.push_back(R"({"id":1,"playing":true,"url":")" + std::string(3'000'000, 'u') + R"(","title":"t"})");
  inputs.push_back("{\"id\":1,\"playing\":true,\"url\":\"\xff\xfe\",\"title\":\"t\"}");
  inputs.push_back("{\"id\":1,\"playing\":true,\"url\":\"\xed\xa0\x80\",\"title\":\"t\"}");
  inputs.push_back(std::string("\xef\xbb\xbf{}"));
  return inputs;
}

}  // namespace ovra::fuzz
