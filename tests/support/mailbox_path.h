#pragma once

// Where the tests expect a browser's mailbox below a home directory, spelled out here once and
// independently of the code that computes it, so that a wrong location fails a test.

#include <filesystem>
#include <string_view>

namespace ovra::testing {

// The folder that holds one mailbox per browser.
[[nodiscard]] inline std::filesystem::path mailboxesBelow(const std::filesystem::path& home) {
  return home / "Library/Application Support/com.ovra.app/Browser Extensions";
}

// The mailbox of the browser with `bundleID`.
[[nodiscard]] inline std::filesystem::path mailboxBelow(const std::filesystem::path& home, std::string_view bundleID) {
  return mailboxesBelow(home) / bundleID;
}

}  // namespace ovra::testing
