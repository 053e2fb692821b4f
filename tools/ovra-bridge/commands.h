#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ovra::tool {

// Exit statuses: 0 success, 1 an error (on standard error), 2 a usage error.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsageError = 2;

struct TabsOptions {
  std::optional<std::string> browser;
  bool idle = false;
  bool json = false;
};

struct PublishOptions {
  std::string browser;
  bool keepAlive = false;
  std::optional<double> every;
  std::optional<std::string> file;  // absent or "-": standard input
};

int browsersCommand(bool json);
int registerCommand(const std::vector<std::string>& names, bool all);
int doctorCommand(const std::vector<std::string>& names, bool json);
int tabsCommand(const TabsOptions& options);
int publishCommand(const PublishOptions& options);
// `play` absent toggles.
int playbackCommand(const std::string& browser, const std::string& tabID, std::optional<bool> play);
int linksCommand(const std::optional<std::string>& browser, bool json);

}  // namespace ovra::tool
