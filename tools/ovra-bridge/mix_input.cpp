/*
 * Reads the mixes a user supplies, from a named file or from standard input when the name is
 * absent or "-", and decodes the text as a JSON object of tab identifier to mix. Input over
 * kMaxMixInputBytes is refused. Every failure prints its reason and yields nullopt, while keys
 * that are not tab identifiers only draw a warning and stay in the map.
 */
#include "tools/ovra-bridge/mix_input.h"

#include <iostream>

#include "bridge/json_coding.h"
#include "platform/file_system.h"
#include "tools/ovra-bridge/output.h"

namespace ovra::tool {
namespace {

using Bridge = BrowserExtensionBridge;

constexpr std::size_t kReadChunkBytes = 65536;

std::optional<std::string> readFile(const std::string& file) {
  auto& fs = platform::fileSystem();
  const auto size = fs.fileSize(file);
  if (!size) {
    printError("cannot read \"" + file + "\"");
    return std::nullopt;
  }
  // The size is checked first, so an oversized file is refused before any of it is read.
  if (*size > kMaxMixInputBytes) {
    printError("\"" + file + "\" is larger than " + std::to_string(kMaxMixInputBytes) + " bytes");
    return std::nullopt;
  }
  auto bytes = fs.readFile(file, kMaxMixInputBytes);
  if (!bytes) printError("cannot read \"" + file + "\"");
  return bytes;
}

std::optional<std::string> readStandardInput() {
  std::string bytes;
  char buffer[kReadChunkBytes];
  // The last chunk is usually short, so read fails, but gcount is still positive and the tail gets
  // appended; the loop ends only on a read that yields nothing.
  while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
    // Checked after each chunk, so up to one chunk past the limit is held before the input is
    // refused.
    if (bytes.size() > kMaxMixInputBytes) {
      printError("standard input is larger than " + std::to_string(kMaxMixInputBytes) + " bytes");
      return std::nullopt;
    }
  }
  // Reaching end of input sets eof and fail, which is expected; only bad marks a real read error.
  if (std::cin.bad()) {
    printError("cannot read standard input");
    return std::nullopt;
  }
  return bytes;
}

std::optional<Bridge::MixMap> decodeMixes(std::string_view text, const std::string& source) {
  Bridge::MixMap mixes;
  try {
    mixes = bridge::decodeMixMap(text);
  } catch (const bridge::DecodingError& problem) {
    printError(source + " is not a JSON object of tab identifiers to mixes: " + problem.what());
    return std::nullopt;
  }
  for (const auto& [id, mix] : mixes) {
    if (!Bridge::isExtensionTabID(id)) {
      printWarning("\"" + id + "\" is not a tab identifier (see ovra-bridge tabs); no browser will look it up");
    }
  }
  return mixes;
}

}  // namespace

std::optional<Bridge::MixMap> readMixes(const std::optional<std::string>& file) {
  const bool fromFile = file && *file != "-";
  const auto input = fromFile ? readFile(*file) : readStandardInput();
  if (!input) return std::nullopt;
  return decodeMixes(*input, fromFile ? "\"" + *file + "\"" : "standard input");
}

}  // namespace ovra::tool
