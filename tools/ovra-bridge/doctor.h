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

// What stops registration from creating `folder` of `browser` (`what` names it: "the mailbox"),
// with the fix: a symbolic link on the way that leads nowhere, a file in a folder's place, or a
// folder that the user may not create in.  Absent when nothing does: then registration makes it.
[[nodiscard]] std::optional<Problem> obstacleToCreating(const Browser& browser, const std::filesystem::path& folder,
                                                        const std::string& what);

// Problems shared by every browser: the extension identity, the host executable, the home.
[[nodiscard]] std::vector<Problem> checkInstallation();

// Why a browser that nobody named is left out of `register --all` and `doctor`: it is not
// installed, or the host could not recognise it here.  Absent for a browser that is installed,
// and wherever the layout cannot tell (macOS).
[[nodiscard]] std::optional<std::string> whyLeftOut(const Browser& browser);

// The manifest and mailbox of one native-messaging browser.
[[nodiscard]] Registration checkRegistration(const Browser& browser);

}  // namespace ovra::tool
