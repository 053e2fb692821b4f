#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/ovra-bridge/browser_names.h"

namespace ovra::tool {

// Something that stops a browser from reaching the host, in plain words, with what to do.
struct Problem {
  std::string subject;  // a browser's name, or "Ovra" for the installation as a whole
  std::string problem;
  std::string fix;
};

// Where the pieces of one native-messaging browser's registration live, and what is wrong
// with them.
struct Registration {
  Browser browser;
  std::optional<std::filesystem::path> manifest;
  std::filesystem::path mailbox;
  bool manifestExists = false;
  std::vector<Problem> problems;
};

// Problems shared by every browser: the extension identity, the host executable, the home.
[[nodiscard]] std::vector<Problem> checkInstallation();

// The manifest and mailbox of one native-messaging browser.
[[nodiscard]] Registration checkRegistration(const Browser& browser);

}  // namespace ovra::tool
