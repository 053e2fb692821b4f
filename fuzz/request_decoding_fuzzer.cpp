// The one-pass decoder of the host's requests against decoding the same body through the parsed tree
// that every mailbox file goes through.  The input is the body.  Checked for every input:
//   - both refuse it, or both accept it;
//   - accepted, both read the same profile and version, the same tabs and the same id lists,
//     except that past the exchange's limits the one-pass decoder keeps only one more entry.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/json_coding.h"
#include "fuzz/fuzz_target.h"

namespace {

using ovra::fuzz::check;
using Bridge = ovra::BrowserExtensionBridge;

using ovra::bridge::ProfileReport;

// The largest body a browser may send the host.
constexpr std::size_t kLargestRequest = 2'000'000;

template <typename T>
std::vector<T> firstOf(const std::vector<T>& list, std::size_t count) {
  return {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(count, list.size()))};
}

std::optional<std::vector<std::int64_t>> keptIDs(const std::optional<std::vector<std::int64_t>>& list) {
  if (!list) return std::nullopt;
  return firstOf(*list, Bridge::maxTabIDList + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::optional<ProfileReport> tree;
  std::optional<ProfileReport> onePass;
  try {
    tree = ovra::bridge::decodeProfileReport(body);
  } catch (const ovra::bridge::DecodingError&) {
  }
  try {
    onePass = ovra::bridge::decodeProfileReportInOnePass(body, body.size());
  } catch (const ovra::bridge::DecodingError&) {
  }
  check(tree.has_value() == onePass.has_value(), tree ? "the one-pass decoder refuses a request the tree accepts"
                                                      : "the one-pass decoder accepts a request the tree refuses");
  if (!tree) return 0;
  const auto& a = tree->report;
  const auto& b = onePass->report;
  check(tree->profile == onePass->profile && a.version == b.version, "profile or version differ");
  check(!a.date && !b.date, "a report from a request carries a date");
  check(firstOf(a.tabs, Bridge::maxReportedTabs + 1) == b.tabs, "the tabs differ");
  check(keptIDs(a.openTabIDs) == b.openTabIDs, "the open ids differ");
  check(keptIDs(a.closedTabIDs) == b.closedTabIDs, "the closed ids differ");
  return 0;
}

namespace ovra::fuzz {

std::vector<std::string> generatedInputs() {
  const std::string head = R"({"profile":"5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A","version":1,)";
  std::vector<std::string> inputs;
  // The nesting bound at its edge, in an ignored member, a tab and an id list.
  for (const std::size_t depth : {std::size_t{126}, std::size_t{127}, std::size_t{128}}) {
    inputs.push_back(head + R"("tabs":[],"x":)" + nestedArrays(depth) + "}");
    inputs.push_back(head + R"("tabs":[{"id":1,"playing":true,"url":"","title":"","x":)" + nestedArrays(depth - 2) +
                     "}]}");
    inputs.push_back(head + R"("tabs":[],"openTabIDs":)" + nestedArrays(depth) + "}");
  }
  inputs.push_back(head + R"("tabs":[],"x":)" + nestedArrays(kLargestRequest / 2) + "}");
  // Lists and reports past the exchange's limits.
  std::string ids = head + R"("tabs":[],"openTabIDs":[)";
  for (int id = 0; id < 5000; ++id) ids += std::to_string(id) + ",";
  inputs.push_back(ids + "1e3]," + R"("closedTabIDs":)" + ids.substr(ids.find('[')) + "7.5]}");
  std::string tabs = head + R"("tabs":[)";
  for (int id = 0; id < 600; ++id)
    tabs += R"({"id":)" + std::to_string(id) + R"(,"playing":false,"url":"u","title":"t"},)";
  inputs.push_back(tabs.substr(0, tabs.size() - 1) + "]}");
  inputs.push_back(tabs + R"({"id":1}]})");
  // Numbers at the edges of 64 bits, duplicates, nulls, escapes in names, text after the object.
  for (const char* number : {"9223372036854775807", "9223372036854775808", "-9223372036854775808",
                             "-9223372036854775809", "18446744073709551616", "9.2233720368547758e18",
                             "-9.2233720368547758e18", "1e400", "-0", "-0.0", "1E2", "1.5", "00", "1.", "-"}) {
    inputs.push_back(head + R"("tabs":[],"openTabIDs":[)" + number + "]}");
  }
  inputs.push_back(head + R"("tabs":[],"tabs":7,"openTabIDs":null,"openTabIDs":[x]})");
  inputs.push_back(
      head +
      R"("t\u0061bs":[{"id":1,"id":"x","playing":true,"url":"u","title":"t","spatialized":null,"route":null}]})");
  inputs.push_back(head + R"("tabs":[]} )");
  inputs.push_back(head + R"("tabs":[]}})");
  inputs.push_back(head + R"("tabs":[]} {})");
  inputs.push_back(head + R"("tabs":[],"x":[1,]})");
  inputs.push_back(head + R"("tabs":[],"x":{"a":1,}})");
  inputs.push_back(head + R"("tabs":[],"x":nul})");
  inputs.push_back(head + R"("tabs":[],"x":tru})");
  inputs.push_back(head + R"("tabs":[],"x":"\x"})");
  inputs.push_back(head + "\"tabs\":[],\"x\":\"\x01\"}");
  inputs.push_back(head + R"("tabs":[],"x":"\ud800"})");
  inputs.push_back(R"({"version":1,"tabs":[]})");
  inputs.push_back("[]");
  inputs.push_back("");
  return inputs;
}

}  // namespace ovra::fuzz
