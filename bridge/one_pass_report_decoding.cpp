#include <simdjson.h>

#include <cmath>
#include <string>
#include <utility>

#include "bridge/json_coding.h"
#include "json/reader.h"

namespace ovra::json {
namespace {

namespace ondemand = simdjson::ondemand;
using Bridge = BrowserExtensionBridge;

static_assert(kOnePassPadding >= simdjson::SIMDJSON_PADDING, "the parser reads this far past a body");

// A request is read in one pass over the text, not through a parsed tree: a tree takes up to
// sixteen bytes per value, which for a body of a million small numbers is more memory than the
// host may use.  The pass still checks the whole text as strictly as the tree would (grammar,
// escapes, numbers, the nesting bound) and with the same rules: the first of duplicate names
// counts, null counts as a missing optional member.

// Of the lists the exchange trusts at most this many ids, and of the tabs it admits at most this
// many: what lies beyond is checked but not kept, and one more than the limit is kept so that an
// over-long list or report still looks over-long.
constexpr std::size_t kKeptIDs = Bridge::maxTabIDList + 1;
constexpr std::size_t kKeptTabs = Bridge::maxReportedTabs + 1;

// Bodies up to this size share one parser per thread, so that a long-lived host allocates its
// buffers (about five bytes per byte of body) once; a larger body gets a parser of its own,
// dropped with it, so that one large request pins nothing.
constexpr std::size_t kSharedParserCapacity = 256 * 1024;

// 2^63 as a double: the first value past the signed 64-bit range.
constexpr double kTwoTo63 = 9223372036854775808.0;

[[noreturn]] void fail(std::string_view what) {
  std::string message = "invalid request: ";
  message += what;
  throw json::DecodingError(std::move(message));
}

template <typename T>
T take(simdjson::simdjson_result<T>&& result, std::string_view what) {
  T value;
  if (std::move(result).get(value) != simdjson::SUCCESS) fail(what);
  return value;
}

// Checks a value of any kind to its end; `depth` counts the containers it lies in.
void check(ondemand::value value, std::size_t depth);

void checkContainerDepth(std::size_t depth) {
  if (depth >= kMaxDepth) fail("nested too deeply");
}

void check(ondemand::value value, std::size_t depth) {
  switch (take(value.type(), "a value")) {
    case ondemand::json_type::object:
      checkContainerDepth(depth);
      for (auto member : take(value.get_object(), "an object")) {
        auto field = take(std::move(member), "a member");
        (void)take(field.unescaped_key(), "a member name");
        check(field.value(), depth + 1);
      }
      return;
    case ondemand::json_type::array:
      checkContainerDepth(depth);
      for (auto item : take(value.get_array(), "an array")) check(take(std::move(item), "an element"), depth + 1);
      return;
    case ondemand::json_type::number: (void)take(value.get_number(), "a number"); return;
    case ondemand::json_type::string: (void)take(value.get_string(), "a string"); return;
    case ondemand::json_type::boolean: (void)take(value.get_bool(), "true or false"); return;
    case ondemand::json_type::null:
      if (!take(value.is_null(), "null")) fail("expected null");
      return;
  }
  fail("a value");
}

// An integral number within signed 64 bits (7, -3, 7.0 and 1e3 pass; 7.5 and 2^63 fail).
std::int64_t readInt64(ondemand::value value) {
  const auto number = take(value.get_number(), "an integer");
  switch (number.get_number_type()) {
    case ondemand::number_type::signed_integer: return number.get_int64();
    case ondemand::number_type::floating_point_number: {
      const double real = number.get_double();
      if (real >= -kTwoTo63 && real < kTwoTo63 && std::trunc(real) == real) return static_cast<std::int64_t>(real);
      break;
    }
    default: break;
  }
  fail("expected an integer within 64 bits");
}

bool isNull(ondemand::value& value) {
  return take(value.type(), "a value") == ondemand::json_type::null && take(value.is_null(), "null");
}

// An id list member: absent when null; every id checked, the first kKeptIDs kept.
std::optional<std::vector<std::int64_t>> readIDList(ondemand::value value, std::size_t depth) {
  if (isNull(value)) return std::nullopt;
  checkContainerDepth(depth);
  std::vector<std::int64_t> ids;
  for (auto item : take(value.get_array(), "an array of ids")) {
    const std::int64_t id = readInt64(take(std::move(item), "an id"));
    if (ids.size() < kKeptIDs) ids.push_back(id);
  }
  return ids;
}

Bridge::Tab readTab(ondemand::value value, std::size_t depth) {
  checkContainerDepth(depth);
  Bridge::Tab tab;
  bool id = false, playing = false, url = false, title = false, spatialized = false, route = false;
  for (auto member : take(value.get_object(), "a tab")) {
    auto field = take(std::move(member), "a member");
    const std::string_view key = take(field.unescaped_key(), "a member name");
    ondemand::value item = field.value();
    if (key == "id" && !id) {
      id = true;
      tab.id = readInt64(item);
    } else if (key == "playing" && !playing) {
      playing = true;
      tab.playing = take(item.get_bool(), "true or false");
    } else if (key == "url" && !url) {
      url = true;
      tab.url = take(item.get_string(), "a string");
    } else if (key == "title" && !title) {
      title = true;
      tab.title = take(item.get_string(), "a string");
    } else if (key == "spatialized" && !spatialized) {
      spatialized = true;
      if (!isNull(item)) tab.spatialized = take(item.get_bool(), "true or false");
    } else if (key == "route" && !route) {
      route = true;
      if (!isNull(item)) tab.route.emplace(take(item.get_string(), "a string"));
    } else {
      check(item, depth + 1);
    }
  }
  if (!id || !playing || !url || !title) fail("a tab lacks a required member");
  return tab;
}

}  // namespace

ProfileReport decodeProfileReportInOnePass(std::string_view body, std::size_t allocated) {
  simdjson::padded_string copy;
  simdjson::padded_string_view text(body.data(), body.size(), allocated);
  if (text.padding() < simdjson::SIMDJSON_PADDING) {
    copy = simdjson::padded_string(body);
    text = copy;
  }
  thread_local ondemand::parser shared;
  ondemand::parser own;
  ondemand::parser& parser = body.size() <= kSharedParserCapacity ? shared : own;
  auto document = take(parser.iterate(text), "JSON");

  ProfileReport request;
  Bridge::Report& report = request.report;
  bool profile = false, version = false, tabs = false, open = false, closed = false;
  for (auto member : take(document.get_object(), "an object")) {
    auto field = take(std::move(member), "a member");
    const std::string_view key = take(field.unescaped_key(), "a member name");
    ondemand::value value = field.value();
    if (key == "profile" && !profile) {
      profile = true;
      const auto uuid = Uuid::parse(take(value.get_string(), "a string"));
      if (!uuid) fail("expected a UUID");
      request.profile = *uuid;
    } else if (key == "version" && !version) {
      version = true;
      report.version = readInt64(value);
    } else if (key == "tabs" && !tabs) {
      tabs = true;
      checkContainerDepth(1);
      for (auto item : take(value.get_array(), "an array of tabs")) {
        auto tab = readTab(take(std::move(item), "a tab"), 2);
        if (report.tabs.size() < kKeptTabs) report.tabs.push_back(std::move(tab));
      }
    } else if (key == "openTabIDs" && !open) {
      open = true;
      report.openTabIDs = readIDList(value, 1);
    } else if (key == "closedTabIDs" && !closed) {
      closed = true;
      report.closedTabIDs = readIDList(value, 1);
    } else {
      check(value, 1);
    }
  }
  // Past the end, the location is out of bounds; anywhere else, something follows the object.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) fail("text after the object");
  if (!profile || !version || !tabs) fail("a required member is missing");
  return request;
}

}  // namespace ovra::json
