#pragma once

// How a tab's player is named on the bus.  Each browser, profile and tab gets one element of the
// name, so that players of several browsers and profiles can be told apart and a name never
// stands for two tabs:
//   org.mpris.MediaPlayer2.ovra.<browser>.<profile>.tab<N>
// <browser> is the browser's name in lower case with every run of other characters than letters
// and digits made one "_" ("chrome_for_testing"); <profile> is "default", or "p" followed by the
// profile's UUID with "_" for "-" (a UUID may begin with a digit, which no element may);
// <N> is the browser's tab number ("tab_" and the digits for a negative one).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::mpris {

struct PlayerName {
  std::string busName;    // org.mpris.MediaPlayer2.ovra.chromium.default.tab7
  std::string trackPath;  // /com/ovra/app/chromium/default/tab7, the tab's mpris:trackid
};

// The element that stands for a browser of the table.
[[nodiscard]] std::string browserElement(std::string_view browserName);

// The names of one tab's player; absent for a profile name that is neither "default" nor a
// UUID (the exchange stores no other, so such a file was not written by a browser).
[[nodiscard]] std::optional<PlayerName> playerName(std::string_view browserName, std::string_view profile,
                                                   std::int64_t tab);

}  // namespace ovra::mpris
