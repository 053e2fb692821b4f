/*
 * Helpers shared by the fuzz targets: reporting a broken property by aborting, cutting an input
 * into parts, and building deep JSON nesting.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_target.h"

namespace ovra::fuzz {

void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

std::vector<std::string_view> splitParts(std::string_view input) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = input.find(kPartSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + kPartSeparator.size());
  }
  // The tail is always kept: no separator gives one part, and a trailing separator gives an empty
  // last part.
  parts.push_back(input);
  return parts;
}

std::string nestedArrays(std::size_t depth) {
  std::string text(depth, '[');
  text.append(depth, ']');
  return text;
}

}  // namespace ovra::fuzz
