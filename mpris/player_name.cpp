/*
 * Builds a tab player's two names from the same three elements: joined with dots after the bus
 * prefix for the bus name, and with slashes after the path prefix for the track path. Every
 * element holds only letters, digits and underscores and starts with a letter. When the profile is
 * neither "default" nor a UUID, no name is given at all.
 */
#include "mpris/player_name.h"

namespace ovra::mpris {
namespace {

constexpr std::string_view kBusNamePrefix = "org.mpris.MediaPlayer2.ovra.";
constexpr std::string_view kTrackPathPrefix = "/com/ovra/app/";
constexpr std::string_view kDefaultProfile = "default";

bool isAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 8-4-4-4-12 hexadecimal digits in either case.
bool isUuid(std::string_view text) {
  // 32 hexadecimal digits plus the four dashes at offsets 8, 13, 18 and 23.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isHexDigit(text[i])) return false;
  }
  return true;
}

std::optional<std::string> profileElement(std::string_view profile) {
  if (profile == kDefaultProfile) return std::string(kDefaultProfile);
  if (!isUuid(profile)) return std::nullopt;
  std::string element = "p";
  // "123e4567-e89b-12d3-a456-426614174000" becomes "p123e4567_e89b_12d3_a456_426614174000", and
  // hexadecimal letters keep their case.
  for (const char c : profile) element += c == '-' ? '_' : c;
  return element;
}

std::string tabElement(std::int64_t tab) {
  // The magnitude through unsigned arithmetic, so that the most negative number has one too.
  const auto magnitude = tab < 0 ? 0 - static_cast<std::uint64_t>(tab) : static_cast<std::uint64_t>(tab);
  // 7 gives "tab7" and -5 gives "tab_5".
  return (tab < 0 ? "tab_" : "tab") + std::to_string(magnitude);
}

}  // namespace

std::string browserElement(std::string_view browserName) {
  std::string element;
  bool separated = false;
  for (const char c : browserName) {
    if (isAsciiLetterOrDigit(c)) {
      // An underscore is written only between two runs of letters and digits, so "Chrome for
      // Testing" gives "chrome_for_testing", while leading or trailing punctuation adds nothing.
      if (separated && !element.empty()) element += '_';
      element += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      separated = false;
    } else {
      separated = true;
    }
  }
  // A name with no letters or digits becomes "b", and "360 Browser" becomes "b360_browser".
  if (element.empty() || (element.front() >= '0' && element.front() <= '9')) element.insert(0, "b");
  return element;
}

std::optional<PlayerName> playerName(std::string_view browserName, std::string_view profile, std::int64_t tab) {
  const auto profilePart = profileElement(profile);
  if (!profilePart) return std::nullopt;
  const std::string browser = browserElement(browserName);
  const std::string tabPart = tabElement(tab);
  return PlayerName{.busName = std::string(kBusNamePrefix) + browser + "." + *profilePart + "." + tabPart,
                    .trackPath = std::string(kTrackPathPrefix) + browser + "/" + *profilePart + "/" + tabPart};
}

}  // namespace ovra::mpris
