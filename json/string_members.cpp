/*
 * Converts between a map of members holding a string or a list of strings and JSON text.
 * writePrettySorted walks the map in its key order and sends every name and string through
 * appendString, so escaping and UTF-8 repair match the compact writer. readStringMembers parses a
 * whole document and keeps only the members such a map can hold.
 */
#include "json/string_members.h"

#include <set>

#include "json/reader.h"
#include "json/writer.h"

namespace ovra::json {

std::string writePrettySorted(const StringMembers& object) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : object) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    appendString(out, name);
    out += ": ";
    if (const auto* text = std::get_if<std::string>(&value)) {
      appendString(out, *text);
      continue;
    }
    const auto& list = std::get<std::vector<std::string>>(value);
    if (list.empty()) {
      out += "[]";
      continue;
    }
    out += "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      out += i == 0 ? "\n    " : ",\n    ";
      appendString(out, list[i]);
    }
    out += "\n  ]";
  }
  // An empty map never clears `first`, so it gives "{}" with no line feed; otherwise the closing
  // brace goes on a line of its own.
  out += first ? "}" : "\n}";
  return out;
}

StringMembers readStringMembers(std::string_view json) {
  StringMembers members;
  // The first member of a name counts even when it is left out, as in member lookup.
  std::set<std::string_view> seen;
  for (const auto member : readObject(parseDocument(json))) {
    if (!seen.insert(member.key).second) continue;
    std::string_view text;
    if (member.value.get_string().get(text) == simdjson::SUCCESS) {
      members.emplace(std::string(member.key), std::string(text));
      continue;
    }
    simdjson::dom::array array;
    // A member that is neither a string nor an array, such as a number, an object or null, is
    // dropped here.
    if (member.value.get_array().get(array) != simdjson::SUCCESS) continue;
    std::vector<std::string> list;
    bool allStrings = true;
    for (const auto element : array) {
      // One element that is not a string drops the whole array rather than keeping a partial list,
      // so ["a", 1] leaves the member out.
      if (element.get_string().get(text) != simdjson::SUCCESS) {
        allStrings = false;
        break;
      }
      list.emplace_back(text);
    }
    if (allStrings) members.emplace(std::string(member.key), std::move(list));
  }
  return members;
}

}  // namespace ovra::json
