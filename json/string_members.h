#pragma once

// An object whose members are strings or lists of strings (the form of a native-messaging host
// manifest), written pretty-printed for people to read and read back member by member.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ovra::json {

// A value of such an object: a string or a list of strings.
using PrettyValue = std::variant<std::string, std::vector<std::string>>;
using StringMembers = std::map<std::string, PrettyValue, std::less<>>;

// One object with its keys in ascending byte order, two-space indentation, one member per line,
// arrays of strings one element per line (an empty array as "[]"); no final line feed.
[[nodiscard]] std::string writePrettySorted(const StringMembers& object);

// The members of the JSON object `json` whose values are strings or arrays of nothing but
// strings; members of any other value are left out.  With duplicate names the first counts.
// Throws DecodingError when `json` is not a JSON object.
[[nodiscard]] StringMembers readStringMembers(std::string_view json);

}  // namespace ovra::json
