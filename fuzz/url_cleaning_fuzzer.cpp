// The scan that proves an address needs no cleaning, against the full parse.  The input is the
// address itself.  Checked for every input:
//   - when the scan finds the cleaned address to be a prefix, the parse accepts the address and
//     gives exactly that prefix;
//   - the cleaning the exchange uses gives exactly what the parse gives.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/internal/tab_cleaning.h"
#include "fuzz/fuzz_target.h"

namespace {

using ovra::fuzz::check;
namespace cleaning = ovra::bridge::internal;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> parsed = cleaning::cleanURLByParsing(url);
  if (const auto length = cleaning::cleanPrefixLength(url)) {
    check(parsed.has_value(), "an address the scan accepts is refused by the parse");
    check(*parsed == url.substr(0, *length), "the scan and the parse clean an address differently");
  }
  check(cleaning::cleanURL(url) == parsed, "the cleaning differs from the parse");
  return 0;
}

namespace ovra::fuzz {

std::vector<std::string> generatedInputs() {
  // Each next to the edge of the scan's grammar, one character either side.
  std::vector<std::string> inputs = {
      "https://example.com",
      "https://example.com/",
      "http://a",
      "HTTP://a/",
      "https:/a/",
      "https://",
      "https:///path",
      "https://a:",
      "https://a:/",
      "https://a:0",
      "https://a:65536/x",
      "https://a:99999999999999999999/",
      "https://a:8a/",
      "https://a.b:443/p/q;r=s,t!$&'()*+~_-.@:/",
      "https://a/%41%7e",
      "https://a/%4",
      "https://a/%",
      "https://a/%zz",
      "https://%41/",
      "https://a%/",
      "https://user@a/",
      "https://user:pw@a/",
      "https://a@/",
      "https://a/b?c",
      "https://a/b#c",
      "https://a?/",
      "https://a#",
      "https://a/b?c?d/e:f@g#h?/i",
      "https://a/b?c#d#e",
      "https://a/b?%4",
      "https://a/b#%zz",
      "https://a/b? ",
      "https://a/b#[x]",
      "https://a?#",
      "https://a:8?q",
      "https://a#/",
      "https://a/b?q=1&r=2;s=3#top",
      "https://[::1]/",
      "https://[::1]:8/x",
      "https://1.2.3.4/",
      "https://999.1.1.1/",
      "https://a b/",
      "https://a/ b",
      "https://a/\"",
      "https://a/<>",
      "https://a/\\",
      "https://a/^`{|}",
      "https://a/\x7f",
      "https://a/\xc3\xa9",
      "https://\xc3\xa9/",
      "https://a/\0",
      "https://a//b//",
      "https://a/./../",
      "https://a..b/",
      "https://-/",
      "ftp://a/",
      "https:a",
      "https//a",
  };
  inputs.push_back("https://" + std::string(3000, 'a') + "/");
  inputs.push_back("https://a/" + std::string(3000, '%') + "41");
  return inputs;
}

}  // namespace ovra::fuzz
