#pragma once

// Everything the tool prints passes through here: rows as a table or as JSON, lines for a
// person, and messages on standard error.  What is printed for a person shows control
// characters (and bytes that are not UTF-8) escaped, so that text from outside, a page title
// above all, can neither split a line nor reach the terminal as a control sequence; JSON is
// printed as the writer escapes it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovra::tool {

// Table cells of page text are cut so that a row fits a terminal; JSON carries the whole text.
inline constexpr std::size_t kTitleColumn = 40;
inline constexpr std::size_t kURLColumn = 60;

// How a command prints its rows: a table for a person, or JSON for scripts.
enum class Format { table, json };

// One row of a command's output: the members of its JSON object, in order, and the cells of its
// table line.  The two views may differ (JSON carries whole texts and null, a table short words).
class Row {
 public:
  Row& text(std::string_view key, std::string_view value);
  Row& textOrNull(std::string_view key, const std::optional<std::string>& value);
  Row& flagOrNull(std::string_view key, std::optional<bool> value);
  Row& list(std::string_view key, const std::vector<std::string>& values);
  // A member whose value is already JSON (a record in its own form).
  Row& encoded(std::string_view key, std::string json);
  Row& cell(std::string text);

  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& members() const { return members_; }
  [[nodiscard]] const std::vector<std::string>& cells() const { return cells_; }

 private:
  std::vector<std::pair<std::string, std::string>> members_;  // key, encoded value
  std::vector<std::string> cells_;
};

// The rows as one JSON array of objects, on one line.
[[nodiscard]] std::string jsonArray(const std::vector<Row>& rows);

// The rows on standard output: as jsonArray, or as a table under `header` with columns padded
// to their widest cell (measured in characters, not bytes).
void printRows(Format format, const std::vector<std::string>& header, const std::vector<Row>& rows);

// Rows printed on standard output as one JSON array (as printRows does) while they are made, for
// a command with too many rows to gather first: the tabs of an inventory are counted in tens of
// thousands, and their rows held whole cost more memory and time than the inventory.  Nothing is
// printed before the first row, so a command may still fail without output until then; finish()
// prints the end of the array (and "[]" for no rows).
class JsonRowStream {
 public:
  // The text to append the next row to, as one complete JSON value, before endRow().
  std::string& beginRow();
  void endRow();
  void finish();

 private:
  void flush();

  std::string pending_;  // printed in pieces of some kilobytes
  bool anyRow_ = false;
  bool failed_ = false;  // a write failed: nothing more is printed
};

// A whole JSON document on one line of standard output, for a command whose JSON is not a list
// of rows.
void printJson(std::string_view json);

// One line for a person on standard output, flushed so that a long-running command shows it
// at once.  A line feed in `line` is shown escaped: print each line by itself.
void printLine(std::string_view line);

// The tool's own text (help), as it is, on standard output.
void printText(std::string_view text);

// "ovra-bridge: " + message, and "ovra-bridge: warning: " + message, on standard error.
void printError(std::string_view message);
// The message, then each of `details` on a line of its own, indented.
void printError(std::string_view message, const std::vector<std::string>& details);
void printWarning(std::string_view message);

// `text` cut to at most `limit` characters, an ellipsis marking the cut.  Never splits a
// UTF-8 sequence.
[[nodiscard]] std::string shorten(std::string_view text, std::size_t limit);

// "1 mix", "2 mixes".
[[nodiscard]] std::string plural(std::size_t count, std::string_view one, std::string_view many);

}  // namespace ovra::tool
