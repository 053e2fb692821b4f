#include <uriparser/Uri.h>
#include <utf8proc.h>

#include <cstring>

#include "bridge/internal/tab_cleaning.h"
#include "platform/parsed_uri.h"

namespace ovra::bridge_internal {
namespace {

using platform::ParsedURI;

std::string_view text(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

}  // namespace

std::optional<std::string> cleanURL(std::string_view url) {
  const char* const begin = url.data();
  const char* const end = begin + url.size();
  ParsedURI parsed(begin, end);
  if (!parsed.ok()) return std::nullopt;
  const UriUriA& uri = parsed.uri();

  const std::string_view host = text(uri.hostText);
  if (host.empty()) return std::nullopt;
  const std::string_view scheme = text(uri.scheme);
  if (scheme != "https" && scheme != "http") return std::nullopt;

  // The host is taken as written, so that an IP literal keeps its brackets and its own
  // spelling ("[::1]" is not expanded).
  const char* hostBegin = uri.hostText.first;
  const char* authorityEnd = uri.hostText.afterLast;
  if (hostBegin > begin && hostBegin[-1] == '[' && authorityEnd < end && *authorityEnd == ']') {
    --hostBegin;
    ++authorityEnd;
  }
  const std::string_view port = text(uri.portText);
  if (uri.portText.first != nullptr) authorityEnd = uri.portText.afterLast;

  // What follows the authority up to the query or fragment is the path, as written.
  const char* pathEnd = authorityEnd;
  while (pathEnd < end && *pathEnd != '?' && *pathEnd != '#') ++pathEnd;

  std::string cleaned;
  cleaned.reserve(scheme.size() + 3 + static_cast<std::size_t>(pathEnd - hostBegin));
  cleaned.append(scheme).append("://");
  cleaned.append(hostBegin, uri.hostText.first == hostBegin ? host.size() : host.size() + 2);
  if (!port.empty()) cleaned.append(":").append(port);
  cleaned.append(authorityEnd, pathEnd);
  return cleaned;
}

std::string cutToCharacters(std::string_view text, std::size_t maxCharacters) {
  // A text of at most N bytes cannot hold more than N characters.
  if (text.size() <= maxCharacters) return std::string(text);

  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto length = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t offset = 0;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  std::size_t characters = 0;
  while (offset < length) {
    utf8proc_int32_t codepoint = 0;
    const utf8proc_ssize_t width = utf8proc_iterate(bytes + offset, length - offset, &codepoint);
    if (width <= 0) break;  // decoded JSON is valid UTF-8; stop rather than guess
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, codepoint, &state)) {
      if (characters == maxCharacters) break;
      ++characters;
    }
    previous = codepoint;
    offset += width;
  }
  return std::string(text.substr(0, static_cast<std::size_t>(offset)));
}

std::optional<BrowserExtensionBridge::Tab> cleanTab(const BrowserExtensionBridge::Tab& tab,
                                                    std::unordered_set<std::int64_t>& seenIDs) {
  if (tab.id < 0) return std::nullopt;
  if (!seenIDs.insert(tab.id).second) return std::nullopt;
  if (tab.url.size() > kMaxURLBytes) return std::nullopt;
  auto url = cleanURL(tab.url);
  if (!url) return std::nullopt;

  BrowserExtensionBridge::Tab cleaned;
  cleaned.id = tab.id;
  cleaned.playing = tab.playing;
  cleaned.spatialized = tab.spatialized;
  cleaned.url = std::move(*url);
  cleaned.title = cutToCharacters(tab.title, kMaxTitleCharacters);
  if (tab.route) cleaned.route = cutToCharacters(*tab.route, kMaxRouteCharacters);
  return cleaned;
}

BrowserExtensionBridge::Tab idleForm(BrowserExtensionBridge::Tab tab) {
  tab.playing = false;
  tab.spatialized.reset();
  return tab;
}

}  // namespace ovra::bridge_internal
