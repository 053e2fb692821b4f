#include <uriparser/Uri.h>
#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "bridge/internal/tab_cleaning.h"
#include "platform/parsed_uri.h"

namespace ovra::bridge::internal {
namespace {

using platform::ParsedURI;

std::string_view text(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

enum class Component { host, path, queryOrFragment };

// What each byte may be in each component, one bit per component: RFC 3986's unreserved and
// sub-delims characters in a registered name, those and ':', '@' and '/' in a path, and '?' too in
// a query or fragment.  One look-up per byte: every reported address is scanned.
constexpr std::uint8_t bitOf(Component component) {
  return static_cast<std::uint8_t>(1U << static_cast<unsigned>(component));
}

constexpr std::array<std::uint8_t, 256> kAllowedIn = [] {
  std::array<std::uint8_t, 256> table{};
  const auto allow = [&](std::string_view characters, std::uint8_t bits) {
    for (const char c : characters) table[static_cast<unsigned char>(c)] |= bits;
  };
  const auto everywhere =
      static_cast<std::uint8_t>(bitOf(Component::host) | bitOf(Component::path) | bitOf(Component::queryOrFragment));
  allow("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", everywhere);
  allow("-._~", everywhere);         // unreserved
  allow("!$&'()*+,;=", everywhere);  // sub-delims
  allow(":@/", static_cast<std::uint8_t>(bitOf(Component::path) | bitOf(Component::queryOrFragment)));
  allow("?", bitOf(Component::queryOrFragment));
  return table;
}();

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length of the run of `text` from `from` made of what the component may hold and valid
// percent-encodings.
std::size_t runOf(std::string_view text, std::size_t from, Component component) {
  const std::uint8_t bit = bitOf(component);
  std::size_t at = from;
  while (at < text.size()) {
    const char c = text[at];
    if ((kAllowedIn[static_cast<unsigned char>(c)] & bit) != 0) {
      ++at;
    } else if (c == '%' && at + 2 < text.size() && isHexDigit(text[at + 1]) && isHexDigit(text[at + 2])) {
      at += 3;
    } else {
      break;
    }
  }
  return at - from;
}

}  // namespace

std::optional<std::size_t> cleanPrefixLength(std::string_view url) {
  // Only the commonest form is recognised: "http" or "https", a registered name, an optional
  // port of digits, a path, a query and a fragment, with no user.  Anything else (IP literals,
  // an empty port, characters outside the grammar) is left to the parser.
  std::size_t at = 0;
  if (url.starts_with("https://")) {
    at = 8;
  } else if (url.starts_with("http://")) {
    at = 7;
  } else {
    return std::nullopt;
  }
  const std::size_t host = runOf(url, at, Component::host);
  if (host == 0) return std::nullopt;
  at += host;
  if (at < url.size() && url[at] == ':') {
    const std::size_t digits = url.find_first_not_of("0123456789", at + 1);
    const std::size_t portEnd = digits == std::string_view::npos ? url.size() : digits;
    if (portEnd == at + 1) return std::nullopt;
    at = portEnd;
  }
  if (at < url.size() && url[at] == '/') at += runOf(url, at, Component::path);
  const std::size_t cleanEnd = at;
  // What is cut off must still be a query and then a fragment the parser would accept.
  if (at < url.size() && url[at] == '?') at += 1 + runOf(url, at + 1, Component::queryOrFragment);
  if (at < url.size() && url[at] == '#') at += 1 + runOf(url, at + 1, Component::queryOrFragment);
  if (at != url.size()) return std::nullopt;
  return cleanEnd;
}

std::optional<std::string> cleanURL(std::string_view url) {
  // Most addresses are a prefix of themselves cleaned; proving that costs one pass over the text
  // instead of a parse and a re-assembly.
  if (const auto length = cleanPrefixLength(url)) return std::string(url.substr(0, *length));
  return cleanURLByParsing(url);
}

std::optional<std::string> cleanURLByParsing(std::string_view url) {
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

std::optional<BrowserExtensionBridge::Tab> cleanTab(const BrowserExtensionBridge::Tab& tab, TabNumberSet& seenIDs) {
  if (tab.id < 0) return std::nullopt;
  if (!seenIDs.insert(tab.id)) return std::nullopt;
  if (tab.url.size() > kMaxURLBytes) return std::nullopt;
  // The common address is cut to its prefix in the copy itself, which spares it a string of its own.
  const auto prefix = cleanPrefixLength(tab.url);
  std::optional<std::string> parsed;
  if (!prefix) {
    parsed = cleanURLByParsing(tab.url);
    if (!parsed) return std::nullopt;
  }

  // A copy with the bounded members cut: every other member, one added later included, passes
  // on as reported.
  BrowserExtensionBridge::Tab cleaned = tab;
  if (prefix) {
    cleaned.url.resize(*prefix);
  } else {
    cleaned.url = std::move(*parsed);
  }
  if (cleaned.title.size() > kMaxTitleCharacters) cleaned.title = cutToCharacters(tab.title, kMaxTitleCharacters);
  if (cleaned.route && cleaned.route->size() > kMaxRouteCharacters) {
    cleaned.route = cutToCharacters(*tab.route, kMaxRouteCharacters);
  }
  return cleaned;
}

BrowserExtensionBridge::Tab idleForm(BrowserExtensionBridge::Tab tab) {
  tab.playing = false;
  tab.spatialized.reset();
  return tab;
}

}  // namespace ovra::bridge::internal
