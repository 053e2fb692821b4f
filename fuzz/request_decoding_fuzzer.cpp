// The host's one-pass request decoder against decoding the same body through the parsed tree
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
#include "host/message_loop.h"
#include "host/request.h"

namespace {

using ovra::fuzz::check;
using Bridge = ovra::BrowserExtensionBridge;

// The tree-based decoding that the one-pass decoder must agree with.
ovra::host::Request decodeThroughTree(std::string_view body) {
  return ovra::host::requestFrom(ovra::json::decodeProfileReport(body));
}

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
  std::optional<ovra::host::Request> tree;
  std::optional<ovra::host::Request> onePass;
  try {
    tree = decodeThroughTree(body);
  } catch (const ovra::json::DecodingError&) {
  }
  try {
    onePass = ovra::host::decodeRequest(body);
  } catch (const ovra::json::DecodingError&) {
  }
  check(tree.has_value() == onePass.has_value(), tree ? "the one-pass decoder refuses a request the tree accepts"
                                                      : "the one-pass decoder accepts a request the tree refuses");
  if (!tree) return 0;
  check(tree->profile == onePass->profile && tree->version == onePass->version, "profile or version differ");
  check(firstOf(tree->tabs, Bridge::maxReportedTabs + 1) == onePass->tabs, "the tabs differ");
  check(keptIDs(tree->openTabIDs) == onePass->openTabIDs, "the open ids differ");
  check(keptIDs(tree->closedTabIDs) == onePass->closedTabIDs, "the closed ids differ");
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
  inputs.push_back(head + R"("tabs":[],"x":)" + nestedArrays(host::kMaximumRequestLength / 2) + "}");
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
