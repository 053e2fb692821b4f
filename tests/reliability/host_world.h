#pragma once

// A copy of the built application bundle, a temporary home with Chrome's mailbox, and a fake
// Chrome (the launcher copied into a bundle named "com.google.Chrome"), so that the real host can
// be started as Chrome starts it.  Header-only: the paths of the built programs come from the
// compile definitions of each test program.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/reliability/reliability_support.h"
#include "tests/support/child_process.h"
#include "tests/support/installed_host.h"
#include "tests/support/mailbox_path.h"
#include "tests/support/temporary_directory.h"

namespace ovra::testing {

class HostWorld : public InstalledHost {
 public:
  HostWorld() : InstalledHost(OVRA_TEST_APP_BUNDLE, OVRA_TEST_LAUNCHER) {
    std::filesystem::create_directories(mailbox());
    chrome = browser("Google Chrome", "com.google.Chrome");
  }

  [[nodiscard]] std::filesystem::path mailbox() const { return mailboxBelow(home, "com.google.Chrome"); }

  // Starts the host under the fake Chrome, which sends `input` and prints one line per answer
  // frame; the host's standard error comes out in the same output.
  [[nodiscard]] std::unique_ptr<ChildProcess> startHost(std::string_view input, const std::string& name,
                                                        ChildProcess::Options options = {}) const {
    const auto inputFile = root / (name + ".input");
    writeFile(inputFile, input);
    options.environment.push_back("HOME=" + home.string());
    options.output = root / (name + ".output");
    const std::string origin = "chrome-extension://" + std::string(OVRA_TEST_CHROMIUM_EXTENSION_ID) + "/";
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{chrome.string(), "--input", inputFile.string(), "--", host.string(), origin},
        std::move(options));
  }

  ChildOutcome runHost(std::string_view input, const std::string& name, ChildProcess::Options options = {}) const {
    return startHost(input, name, std::move(options))->wait();
  }

  std::filesystem::path chrome;
};

// Answer frames in a launcher's output: the lines that hold a JSON object.
inline std::size_t answerLines(const std::string& output) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t end = output.find('\n', at);
    if (output.compare(at, 11, "{\"version\":") == 0) ++count;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return count;
}

}  // namespace ovra::testing
