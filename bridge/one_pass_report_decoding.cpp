#include <simdjson.h>

#include <array>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

#include "bridge/internal/record_fields.h"
#include "bridge/json_coding.h"
#include "json/reader.h"

namespace ovra::bridge {
namespace {

using internal::fieldCount;
using internal::fieldKeys;
using internal::forEachField;
using internal::withField;
using json::kMaxDepth;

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
// Room made at a list's first entry: a window's worth of tabs, so that a usual report fills its
// lists without the five or six doublings from one (each moving every tab read so far).
constexpr std::size_t kFirstRoom = 32;

// Bodies up to this size share one parser per thread, so that a long-lived host allocates its
// buffers (about five bytes per byte of body) once; a larger body gets a parser of its own,
// dropped with it, so that one large request pins nothing.
constexpr std::size_t kSharedParserCapacity = 256 * 1024;

// 2^63 as a double: the first value past the signed 64-bit range.
constexpr double kTwoTo63 = 9223372036854775808.0;

[[noreturn]] void fail(std::string_view what) {
  std::string message = "invalid request: ";
  message += what;
  throw DecodingError(std::move(message));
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

// A floating-point number as the tree reads it.  get_double() refuses an exponent of more than 19
// digits (5e-99999999999999999999 is 0 to the tree, 1e0000000000000000000001 is 10); such a number,
// rare enough, is read by the tree's own parser as a document of its own.
double readDouble(ondemand::value& value) {
  double real = 0;
  if (value.get_double().get(real) == simdjson::SUCCESS) return real;
  const std::string_view token = value.raw_json_token();
  simdjson::dom::parser tree;
  if (tree.parse(token.data(), token.size(), true).get_double().get(real) != simdjson::SUCCESS) fail("a number");
  return real;
}

// An integral number within signed 64 bits (7, -3, 7.0 and 1e3 pass; 7.5 and 2^63 fail).  The
// value is read as the type says, not through get_number(): that gives 0 for a number with more
// than 19 digits and a fraction (333.33333333333333333), which would pass as the id 0.
std::int64_t readInt64(ondemand::value value) {
  switch (take(value.get_number_type(), "an integer")) {
    case ondemand::number_type::signed_integer: return take(value.get_int64(), "an integer within 64 bits");
    case ondemand::number_type::floating_point_number: {
      const double real = readDouble(value);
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

// A list of ids: every id checked, the first kKeptIDs kept.
void readValue(ondemand::value value, std::vector<std::int64_t>& ids, std::size_t depth) {
  checkContainerDepth(depth);
  for (auto item : take(value.get_array(), "an array of ids")) {
    const std::int64_t id = readInt64(take(std::move(item), "an id"));
    if (ids.empty()) ids.reserve(kFirstRoom);
    if (ids.size() < kKeptIDs) ids.push_back(id);
  }
}

template <typename Record>
Record readRecord(ondemand::value value, std::size_t depth);

// The tabs: every one checked, the first kKeptTabs kept.
void readValue(ondemand::value value, std::vector<Bridge::Tab>& tabs, std::size_t depth) {
  checkContainerDepth(depth);
  for (auto item : take(value.get_array(), "an array of tabs")) {
    auto tab = readRecord<Bridge::Tab>(take(std::move(item), "a tab"), depth + 1);
    if (tabs.empty()) tabs.reserve(kFirstRoom);
    if (tabs.size() < kKeptTabs) tabs.push_back(std::move(tab));
  }
}

template <typename T>
void readValue(ondemand::value value, T& target, std::size_t /*depth*/) {
  if constexpr (std::is_same_v<T, bool>) {
    target = take(value.get_bool(), "true or false");
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    target = readInt64(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    target = take(value.get_string(), "a string");
  } else if constexpr (std::is_same_v<T, double>) {  // a date; a request's is never read
    target = take(value.get_double(), "a number");
  } else {
    static_assert(std::is_same_v<T, void>, "a member of a report that one-pass decoding cannot read");
  }
}

template <typename T>
void readValue(ondemand::value value, std::optional<T>& target, std::size_t depth) {
  if (isNull(value)) return;
  readValue(value, target.emplace(), depth);
}

// Takes no member: the record's own are all there is.
constexpr auto kNoOtherMember = [](std::string_view, ondemand::value&) { return false; };

// The members of the record's table, from an object of `depth` containers' nesting, except the
// one keyed `left` (none when empty).  A member the table does not know is offered to `other`,
// which tells whether it took it; what nobody takes is checked and dropped.
template <typename Record, typename Other>
Record readFields(ondemand::object object, std::size_t depth, std::string_view left, Other&& other) {
  static constexpr auto keys = fieldKeys<Record>();
  Record record;
  std::array<bool, fieldCount<Record>> seen{};
  for (auto member : object) {
    auto field = take(std::move(member), "a member");
    const std::string_view key = take(field.unescaped_key(), "a member name");
    ondemand::value item = field.value();
    std::size_t index = 0;
    while (index < keys.size() && (keys[index] != key || key == left)) ++index;
    if (index == keys.size() && other(key, item)) continue;
    // Only the first of equal names counts; later ones are checked and dropped.
    if (index == keys.size() || seen[index]) {
      check(item, depth + 1);
      continue;
    }
    seen[index] = true;
    withField<Record>(index, [&](const auto& each) { readValue(item, record.*each.member, depth + 1); });
  }
  std::size_t index = 0;
  forEachField<Record>([&](const auto& each) {
    using Member = typename std::remove_cvref_t<decltype(each)>::Type;
    if constexpr (!internal::IsOptional<Member>::value) {
      if (!seen[index] && each.key != left) fail("a required member is missing");
    }
    ++index;
  });
  return record;
}

template <typename Record>
Record readRecord(ondemand::value value, std::size_t depth) {
  checkContainerDepth(depth);
  return readFields<Record>(take(value.get_object(), "an object"), depth, {}, kNoOtherMember);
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

  // The report's own form less the date only stored reports carry, and beside it the profile.
  ProfileReport request;
  bool profile = false;
  const auto takeProfile = [&](std::string_view key, ondemand::value& value) {
    if (key != "profile" || profile) return false;
    profile = true;
    const auto uuid = Uuid::parse(take(value.get_string(), "a string"));
    if (!uuid) fail("expected a UUID");
    request.profile = *uuid;
    return true;
  };
  request.report = readFields<Bridge::Report>(take(document.get_object(), "an object"), 0, "date", takeProfile);
  if (!profile) fail("a required member is missing");
  // Past the end, the location is out of bounds; anywhere else, something follows the object.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) fail("text after the object");
  return request;
}

}  // namespace ovra::bridge
