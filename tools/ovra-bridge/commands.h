#pragma once

// The commands of ovra-bridge.  Each one takes its parsed arguments, gathers rows or does its
// one job, prints through output.h, and returns the exit status.

#include <optional>
#include <string>
#include <vector>

#include "tools/ovra-bridge/output.h"

namespace ovra::tool {

// Exit statuses: 0 success, 1 an error (on standard error), 2 a usage error, 3 from tabs when no
// profile of the browsers asked about has reported (told apart from profiles that report no
// tabs, which is a success with no rows, in JSON as in the table).
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsageError = 2;
inline constexpr int kNothingReported = 3;

struct TabsOptions {
  std::vector<std::string> browsers;  // none: every browser
  bool idle = false;
  Format format = Format::table;
};

struct PublishOptions {
  std::string browser;
  bool keepAlive = false;
  std::optional<double> every;
  std::optional<std::string> file;  // absent or "-": standard input
};

struct MprisOptions {
  std::vector<std::string> leftOutBrowsers;
  std::vector<std::string> leftOutProfiles;
};

int browsersCommand(Format format);
int registerCommand(const std::vector<std::string>& names, bool all);
int doctorCommand(const std::vector<std::string>& names, Format format);
int tabsCommand(const TabsOptions& options);
int publishCommand(const PublishOptions& options);
// `play` absent toggles.
int playbackCommand(const std::string& browser, const std::string& tabID, std::optional<bool> play);
int linksCommand(const std::vector<std::string>& names, Format format);
int mprisCommand(const MprisOptions& options);

}  // namespace ovra::tool
