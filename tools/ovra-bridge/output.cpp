#include "tools/ovra-bridge/output.h"

#include <algorithm>
#include <iostream>

#include "json/writer.h"

namespace ovra::tool {
namespace {

using json::JsonWriter;

constexpr std::string_view kMessagePrefix = "ovra-bridge: ";

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

template <typename Write>
std::string encodedWith(Write write) {
  std::string text;
  JsonWriter writer(text);
  write(writer);
  return text;
}

void printTable(std::ostream& out, const std::vector<std::string>& header, const std::vector<Row>& rows) {
  std::vector<std::size_t> widths(header.size(), 0);
  const auto measure = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], characters(cells[i]));
    }
  };
  measure(header);
  for (const auto& row : rows) measure(row.cells());

  const auto print = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
      line += cells[i];
      // The last column is not padded, so lines carry no trailing blanks.
      if (i + 1 < cells.size()) line.append(widths[i] - characters(cells[i]) + 2, ' ');
    }
    out << line << '\n';
  };
  print(header);
  for (const auto& row : rows) print(row.cells());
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

void printJson(std::string_view json) { std::cout << json << std::endl; }

void printLine(std::string_view line) { std::cout << line << std::endl; }

void printError(std::string_view message) { std::cerr << kMessagePrefix << message << '\n'; }

void printWarning(std::string_view message) { std::cerr << kMessagePrefix << "warning: " << message << '\n'; }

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
