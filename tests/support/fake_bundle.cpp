/*
 * Builds Info.plist text and minimal bundle folders on disk for tests that need an application
 * bundle.
 */
#include "tests/support/fake_bundle.h"

#include "tests/support/temporary_directory.h"

namespace ovra::testing {

std::string infoPlist(std::string_view entries) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  // entries go in verbatim, unescaped, inside the top-level dict.
  text.append(entries);
  text.append("\n</dict>\n</plist>\n");
  return text;
}

std::filesystem::path makeBundle(const std::filesystem::path& directory, std::optional<std::string_view> identifier) {
  std::filesystem::create_directories(directory / "Contents" / "MacOS");
  // Without an identifier only the folders exist, with no Info.plist.
  if (identifier) {
    writeFile(directory / "Contents" / "Info.plist",
              infoPlist("<key>CFBundleIdentifier</key><string>" + std::string(*identifier) + "</string>"));
  }
  return directory;
}

}  // namespace ovra::testing
