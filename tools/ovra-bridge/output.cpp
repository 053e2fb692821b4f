#include "tools/ovra-bridge/output.h"

#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <iostream>

#include "json/writer.h"
#include "platform/write_all.h"

namespace ovra::tool {
namespace {

using json::JsonWriter;

constexpr std::string_view kMessagePrefix = "ovra-bridge: ";

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point; 0 when
// the first byte starts none (a stray continuation byte, an overlong form, a surrogate, a cut
// sequence or a value past U+10FFFF).
std::pair<std::size_t, char32_t> utf8Sequence(std::string_view text) {
  utf8proc_int32_t value = 0;
  const utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                                   static_cast<utf8proc_ssize_t>(text.size()), &value);
  if (length <= 0) return {0, 0};
  return {static_cast<std::size_t>(length), static_cast<char32_t>(value)};
}

std::string hex(char32_t value, int digits) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return text;
}

// `text` with everything that could move the cursor, end a line or start a terminal's control
// sequence written out as an escape: C0 controls and DEL (\n, \r, \t, else \xHH), C1 controls
// (\u0080 to \u009f), and bytes that are not UTF-8 (\xHH), which a terminal in an 8-bit
// encoding would read as C1.  Page titles and URLs are a web page's words: a page must not
// be able to drive the user's terminal.
std::string escapedForTerminal(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const auto [length, value] = utf8Sequence(text);
    if (length == 0 || value < 0x20 || value == 0x7F) {
      const auto first = static_cast<unsigned char>(text.front());
      if (first == '\n') {
        shown += "\\n";
      } else if (first == '\r') {
        shown += "\\r";
      } else if (first == '\t') {
        shown += "\\t";
      } else {
        shown += "\\x" + hex(first, 2);
      }
      text.remove_prefix(1);
      continue;
    }
    if (value >= 0x80 && value <= 0x9F) {
      shown += "\\u" + hex(value, 4);
    } else {
      shown.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return shown;
}

template <typename Write>
std::string encodedWith(Write write) {
  std::string text;
  JsonWriter writer(text);
  write(writer);
  return text;
}

void printTable(std::ostream& out, const std::vector<std::string>& header, const std::vector<Row>& rows) {
  // Escaped before they are measured, so that the columns line up as the terminal shows them.
  const auto escaped = [](const std::vector<std::string>& cells) {
    std::vector<std::string> shown;
    shown.reserve(cells.size());
    for (const auto& cell : cells) shown.push_back(escapedForTerminal(cell));
    return shown;
  };
  const std::vector<std::string> headerCells = escaped(header);
  std::vector<std::vector<std::string>> rowCells;
  rowCells.reserve(rows.size());
  for (const auto& row : rows) rowCells.push_back(escaped(row.cells()));

  std::vector<std::size_t> widths(header.size(), 0);
  const auto measure = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], characters(cells[i]));
    }
  };
  measure(headerCells);
  for (const auto& cells : rowCells) measure(cells);

  const auto print = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
      line += cells[i];
      // The last column is not padded, so lines carry no trailing blanks.
      if (i + 1 < cells.size()) line.append(widths[i] - characters(cells[i]) + 2, ' ');
    }
    out << line << '\n';
  };
  print(headerCells);
  for (const auto& cells : rowCells) print(cells);
}

}  // namespace

Row& Row::text(std::string_view key, std::string_view value) {
  return encoded(key, encodedWith([&](JsonWriter& writer) { writer.string(value); }));
}

Row& Row::textOrNull(std::string_view key, const std::optional<std::string>& value) {
  return value ? text(key, *value) : encoded(key, "null");
}

Row& Row::flagOrNull(std::string_view key, std::optional<bool> value) {
  return encoded(key, value ? (*value ? "true" : "false") : "null");
}

Row& Row::list(std::string_view key, const std::vector<std::string>& values) {
  return encoded(key, encodedWith([&](JsonWriter& writer) {
                   writer.beginArray();
                   for (const auto& value : values) writer.string(value);
                   writer.endArray();
                 }));
}

Row& Row::encoded(std::string_view key, std::string json) {
  members_.emplace_back(std::string(key), std::move(json));
  return *this;
}

Row& Row::cell(std::string text) {
  cells_.push_back(std::move(text));
  return *this;
}

std::string jsonArray(const std::vector<Row>& rows) {
  return encodedWith([&](JsonWriter& writer) {
    writer.beginArray();
    for (const Row& row : rows) {
      writer.beginObject();
      for (const auto& [key, value] : row.members()) {
        writer.key(key);
        writer.raw(value);
      }
      writer.endObject();
    }
    writer.endArray();
  });
}

void printRows(Format format, const std::vector<std::string>& header, const std::vector<Row>& rows) {
  if (format == Format::json) {
    std::cout << jsonArray(rows) << '\n';
  } else {
    printTable(std::cout, header, rows);
  }
  std::cout.flush();
}

namespace {

// Large enough that writing costs little per row, small enough to stay in the processor's cache;
// and few pages for a short-lived tool to fault in: 64 KiB took 0.1 to 0.2 ms more of them.
constexpr std::size_t kJsonStreamPiece = 16 * 1024;

}  // namespace

std::string& JsonRowStream::beginRow() {
  // Reserved whole at once: grown by doubling, the buffer would be copied and its pages touched
  // more than once.
  if (!anyRow_) pending_.reserve(kJsonStreamPiece + kJsonStreamPiece / 4);
  pending_ += anyRow_ ? ',' : '[';
  anyRow_ = true;
  return pending_;
}

void JsonRowStream::endRow() {
  if (pending_.size() >= kJsonStreamPiece) flush();
}

void JsonRowStream::finish() {
  pending_ += anyRow_ ? "]\n" : "[]\n";
  flush();
  std::cout.flush();
}

void JsonRowStream::flush() {
  // Straight to standard output, after whatever the stream holds: the rows come in pieces of
  // kilobytes already, which the stream's buffer would only copy again.  After a failed write
  // nothing more is written, as with the stream.
  if (!failed_) {
    std::cout.flush();
    failed_ = platform::writeAll(STDOUT_FILENO, pending_) != 0;
  }
  pending_.clear();
}

void printJson(std::string_view json) { std::cout << json << std::endl; }

void printText(std::string_view text) { std::cout << text << std::flush; }

void printLine(std::string_view line) { std::cout << escapedForTerminal(line) << std::endl; }

void printError(std::string_view message) { std::cerr << kMessagePrefix << escapedForTerminal(message) << '\n'; }

void printError(std::string_view message, const std::vector<std::string>& details) {
  printError(message);
  for (const auto& detail : details) std::cerr << "  " << escapedForTerminal(detail) << '\n';
}

void printWarning(std::string_view message) {
  std::cerr << kMessagePrefix << "warning: " << escapedForTerminal(message) << '\n';
}

std::string shorten(std::string_view text, std::size_t limit) {
  if (characters(text) <= limit || limit == 0) return std::string(text);
  std::size_t kept = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    if (!isContinuationByte(text[end]) && kept++ == limit - 1) break;
    ++end;
  }
  return std::string(text.substr(0, end)) + "…";
}

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace ovra::tool
