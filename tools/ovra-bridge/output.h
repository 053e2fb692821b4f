#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::tool {

// A plain-text table: a header row, then the rows, columns padded to their widest cell
// (measured in characters, not bytes).
void printTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

// `text` cut to at most `limit` characters, an ellipsis marking the cut.  Never splits a
// UTF-8 sequence.
[[nodiscard]] std::string shorten(std::string_view text, std::size_t limit);

}  // namespace ovra::tool
