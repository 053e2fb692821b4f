// The host's decoder of frame bodies on arbitrary input: a profile and its report, or
// json::DecodingError, nothing else.  A decoded report survives the Report encoding unchanged, and
// its profile reads back from its upper-case text.

#include <cmath>
#include <cstring>
#include <string>

#include "bridge/json_coding.h"
#include "fuzz/fuzz_target.h"
#include "host/message_loop.h"

namespace {

using ovra::fuzz::check;
using ovra::fuzz::fail;
namespace json = ovra::json;
namespace bridge = ovra::bridge;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::optional<bridge::ProfileReport> request;
  try {
    request = bridge::decodeProfileReportInOnePass(body, body.size());
  } catch (const json::DecodingError&) {
    return 0;
  }
  const auto profile = ovra::Uuid::parse(request->profile.string());
  check(profile && *profile == request->profile, "the profile does not read back from its text");

  const auto& report = request->report;
  const auto& tabs = report.tabs;
  const auto& open = report.openTabIDs;
  const auto& closed = report.closedTabIDs;
  check(!report.date, "a report from a request carries a date");

  std::string text;
  try {
    text = bridge::encode(report);
  } catch (const json::EncodingError&) {
    fail("the report of a decoded request does not encode");
  }
  try {
    const auto again = bridge::decodeReport(text);
    check(again.tabs.size() == tabs.size(), "tabs lost on the way through the Report encoding");
    for (std::size_t index = 0; index < tabs.size(); ++index) {
      const auto& a = tabs[index];
      const auto& b = again.tabs[index];
      check(a == b, "a tab changes on the way through the Report encoding");
    }
    check(again.openTabIDs == open && again.closedTabIDs == closed, "id lists change on the way through");
  } catch (const json::DecodingError&) {
    fail("the report of a decoded request does not decode");
  }
  return 0;
}

namespace ovra::fuzz {

std::vector<std::string> generatedInputs() {
  std::vector<std::string> inputs;
  constexpr std::string_view kHead = R"({"profile":"5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A","version":1,"tabs":[])";
  // The largest body a frame may carry, made of nested arrays under a key nobody reads.
  std::string nested = std::string(kHead) + R"(,"unknown":)";
  const std::size_t depth = (host::kMaximumRequestLength - nested.size() - 1) / 2;
  nested += nestedArrays(depth) + "}";
  inputs.push_back(nested);
  // The same depth in the members that are read.
  inputs.push_back(R"({"profile":"5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A","version":1,"tabs":)" + nestedArrays(900'000) +
                   "}");
  inputs.push_back(std::string(kHead) + R"(,"openTabIDs":)" + nestedArrays(900'000) + "}");
  // Id lists far longer than any limit, and a lone surrogate in a title.
  std::string ids = std::string(kHead) + R"(,"closedTabIDs":[)";
  while (ids.size() < host::kMaximumRequestLength - 16) ids += "-9223372036854775808,";
  ids.back() = ']';
  inputs.push_back(ids + "}");
  inputs.push_back(
      R"({"profile":"5d1b7a0e-3c2f-4e6b-9a8d-1f2e3d4c5b6a","version":1,"tabs":[{"id":1,"playing":true,"url":"https://a/","title":"\ud800"}]})");
  inputs.push_back(
      "{\"profile\":\"5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A\",\"version\":1,\"tabs\":[{\"id\":1,\"playing\":true,"
      "\"url\":\"https://a/\",\"title\":\"\xc3\x28\"}]}");
  return inputs;
}

}  // namespace ovra::fuzz
