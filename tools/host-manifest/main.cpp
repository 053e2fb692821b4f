// ovra-host-manifest: the native-messaging host manifest of one browser, from the library's one
// definition of its content, for the build steps that install manifests outside any user's home
// (the package's system-wide ones) and for the tests that check them.
//
//   ovra-host-manifest OUTPUT BUNDLE_ID HOST EXTENSION_ID
//
// OUTPUT is a file, or "-" for standard output; HOST the host's absolute path as installed;
// EXTENSION_ID the Chromium extension identity (Firefox's form names the add-on instead).

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "setup/browser_extension_setup.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: ovra-host-manifest OUTPUT BUNDLE_ID HOST EXTENSION_ID\n";
    return 2;
  }
  const std::string output = argv[1];
  const auto manifest = ovra::BrowserExtensionSetup::hostManifest(argv[2], argv[3], std::string(argv[4]));
  if (!manifest) {
    std::cerr << "ovra-host-manifest: no manifest for \"" << argv[2] << "\"\n";
    return 1;
  }
  if (output == "-") {
    std::cout << *manifest;
    return std::cout.flush() ? 0 : 1;
  }
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << *manifest;
  file.close();
  if (!file) {
    std::cerr << "ovra-host-manifest: could not write \"" << output << "\"\n";
    return 1;
  }
  return 0;
}
