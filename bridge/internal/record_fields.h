#pragma once

// Every record's members, each written once: its JSON key and where it lives in the record.
// Decoding (both decoders), encoding and cleaning walk these tables, and equality is the
// records' defaulted ==, so a member added to a record is one row here.  A member left without a
// row does not compile: each table is checked against the record's own member count below.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge/browser_extension_bridge.h"

namespace ovra::bridge::internal {

using Bridge = BrowserExtensionBridge;

template <typename Record, typename Member>
struct Field {
  using Type = Member;
  std::string_view key;
  Member Record::*member;
};

template <typename Record, typename Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
  return {key, member};
}

// Each record's table: `static constexpr std::tuple fields`, in the order the JSON form is written.
template <typename Record>
struct RecordFields;

template <>
struct RecordFields<Bridge::Tab> {
  using Tab = Bridge::Tab;
  static constexpr std::tuple fields{
      field("id", &Tab::id),       field("playing", &Tab::playing),         field("url", &Tab::url),
      field("title", &Tab::title), field("spatialized", &Tab::spatialized), field("route", &Tab::route)};
};

template <>
struct RecordFields<Bridge::Report> {
  using Report = Bridge::Report;
  static constexpr std::tuple fields{field("date", &Report::date), field("version", &Report::version),
                                     field("tabs", &Report::tabs), field("openTabIDs", &Report::openTabIDs),
                                     field("closedTabIDs", &Report::closedTabIDs)};
};

template <>
struct RecordFields<Bridge::Mix> {
  using Mix = Bridge::Mix;
  static constexpr std::tuple fields{field("gain", &Mix::gain), field("spatial", &Mix::spatial),
                                     field("x", &Mix::x),       field("y", &Mix::y),
                                     field("z", &Mix::z),       field("earlyReflections", &Mix::earlyReflections)};
};

template <>
struct RecordFields<Bridge::Command> {
  using Command = Bridge::Command;
  static constexpr std::tuple fields{field("id", &Command::id), field("date", &Command::date),
                                     field("play", &Command::play)};
};

template <>
struct RecordFields<Bridge::State> {
  using State = Bridge::State;
  static constexpr std::tuple fields{field("date", &State::date), field("mixes", &State::mixes),
                                     field("commands", &State::commands)};
};

// The answer's "version" is no member: it is written first, always 1.
template <>
struct RecordFields<Bridge::Response> {
  using Response = Bridge::Response;
  static constexpr std::tuple fields{field("active", &Response::active), field("mixes", &Response::mixes),
                                     field("commands", &Response::commands)};
};

// Optional members are left out when absent, and read as absent when missing or null.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename Record>
inline constexpr std::size_t fieldCount = std::tuple_size_v<decltype(RecordFields<Record>::fields)>;

// Calls `visit` with each field of the table, in order.
template <typename Record, typename Visit>
constexpr void forEachField(Visit&& visit) {
  std::apply([&](const auto&... each) { (visit(each), ...); }, RecordFields<Record>::fields);
}

// Calls `visit` with field number `index` of the table only.
template <typename Record, typename Visit>
constexpr void withField(std::size_t index, Visit&& visit) {
  std::size_t at = 0;
  forEachField<Record>([&](const auto& each) {
    if (at++ == index) visit(each);
  });
}

template <typename Record>
constexpr std::array<std::string_view, fieldCount<Record>> fieldKeys() {
  std::array<std::string_view, fieldCount<Record>> keys{};
  std::size_t at = 0;
  forEachField<Record>([&](const auto& each) { keys[at++] = each.key; });
  return keys;
}

// --- every member has a row -------------------------------------------------------------------
// The number of members of an aggregate, found by the longest brace initialisation it accepts.
struct AnyMember {
  // Only named in unevaluated initialisations; never called.
  template <typename T>
  operator T&() const&& noexcept {
    static T* none = nullptr;
    return *none;
  }
};

template <typename Record, std::size_t... I>
constexpr bool initialisableWith(std::index_sequence<I...> /*members*/) {
  return requires { Record{(void(I), AnyMember{})...}; };
}

template <typename Record, std::size_t N = 0>
constexpr std::size_t memberCount() {
  if constexpr (!initialisableWith<Record>(std::make_index_sequence<N + 1>())) {
    return N;
  } else {
    return memberCount<Record, N + 1>();
  }
}

static_assert(memberCount<Bridge::Tab>() == fieldCount<Bridge::Tab>, "a member of Tab has no row in its table");
static_assert(memberCount<Bridge::Report>() == fieldCount<Bridge::Report>,
              "a member of Report has no row in its table");
static_assert(memberCount<Bridge::Mix>() == fieldCount<Bridge::Mix>, "a member of Mix has no row in its table");
static_assert(memberCount<Bridge::Command>() == fieldCount<Bridge::Command>,
              "a member of Command has no row in its table");
static_assert(memberCount<Bridge::State>() == fieldCount<Bridge::State>, "a member of State has no row in its table");
// Response has a constructor, so it is bound instead: a member more or less does not compile.
inline void everyResponseMemberHasARow(Bridge::Response& response) {
  [[maybe_unused]] auto& [active, mixes, commands] = response;
  static_assert(fieldCount<Bridge::Response> == 3);
}

}  // namespace ovra::bridge::internal
