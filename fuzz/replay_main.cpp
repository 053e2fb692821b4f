// Runs a fuzz target without libFuzzer: every file of the corpus directories (or files) given
// on the command line, then (unless --no-generated is given) the target's generated inputs.  An input that breaks a
// property aborts, naming the input first.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

void run(const std::string& label, const std::string& input) {
  std::fprintf(stderr, "replay: %s (%zu bytes)\n", label.c_str(), input.size());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> files;
  bool generate = true;
  for (int index = 1; index < argc; ++index) {
    if (std::string_view(argv[index]) == "--no-generated") {
      generate = false;
      continue;
    }
    const std::filesystem::path argument = argv[index];
    if (std::filesystem::is_directory(argument)) {
      for (const auto& entry : std::filesystem::directory_iterator(argument)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(argument);
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) run(file.filename().string(), contents(file));
  const auto generated = generate ? ovra::fuzz::generatedInputs() : std::vector<std::string>();
  for (std::size_t index = 0; index < generated.size(); ++index) {
    run("generated input " + std::to_string(index + 1), generated[index]);
  }
  std::printf("replayed %zu corpus files and %zu generated inputs\n", files.size(), generated.size());
  return files.empty() && argc > 1 ? 1 : 0;
}
