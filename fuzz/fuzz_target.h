#pragma once

// What every fuzz target shares.  A target defines LLVMFuzzerTestOneInput and
// ovra::fuzz::generatedInputs(); it is linked either with libFuzzer (clang, -DOVRA_FUZZ=ON) or
// with replay_main.cpp, which runs the checked-in corpus and the generated inputs under any
// compiler, so that CTest exercises every target in every build.
//
// A broken property ends the process through fail(): abort() is what libFuzzer reports as a
// crash and saves the input for, and what makes a replay test fail.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace ovra::fuzz {

// Inputs too large to check in (deep nesting, oversized files and frames), built in code.
[[nodiscard]] std::vector<std::string> generatedInputs();

[[noreturn]] void fail(std::string_view what);

inline void check(bool condition, std::string_view what) {
  if (!condition) fail(what);
}

// The separator between the parts of a target's input that is made of several documents.
inline constexpr std::string_view kPartSeparator = "\n#####\n";

// `input` cut at every kPartSeparator.
[[nodiscard]] std::vector<std::string_view> splitParts(std::string_view input);

// Reads small values off the front of an input, for targets that build structures from bytes.
// Once the bytes run out every read gives zero.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  [[nodiscard]] std::uint8_t byte() {
    if (bytes_.empty()) return 0;
    const auto value = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return value;
  }
  [[nodiscard]] std::uint64_t integer(std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < bytes; ++index) value = (value << 8) | byte();
    return value;
  }
  // Up to `maximum` raw bytes.
  [[nodiscard]] std::string_view text(std::size_t maximum) {
    const std::size_t length = std::min<std::size_t>(byte() % (maximum + 1), bytes_.size());
    const std::string_view taken = bytes_.substr(0, length);
    bytes_.remove_prefix(length);
    return taken;
  }
  [[nodiscard]] std::string_view rest() {
    const std::string_view taken = bytes_;
    bytes_ = {};
    return taken;
  }

 private:
  std::string_view bytes_;
};

// A JSON text of `depth` nested arrays ("[[[...]]]").
[[nodiscard]] std::string nestedArrays(std::size_t depth);

}  // namespace ovra::fuzz
