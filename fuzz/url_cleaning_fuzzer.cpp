// The scan that proves an address needs no cleaning, against the full parse.  The input is the
// address itself.  Checked for every input:
//   - when the scan says the address is clean, the parse accepts it and gives it back unchanged;
//   - the cleaning the exchange uses gives exactly what the parse gives.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/internal/tab_cleaning.h"
#include "fuzz/fuzz_target.h"

namespace {

using ovra::fuzz::check;
namespace cleaning = ovra::bridge_internal;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> parsed = cleaning::cleanURLByParsing(url);
  if (cleaning::isCleanURL(url)) {
    check(parsed.has_value(), "an address the scan calls clean is refused by the parse");
    check(*parsed == url, "an address the scan calls clean is changed by the parse");
  }
  check(cleaning::cleanURL(url) == parsed, "the cleaning differs from the parse");
  return 0;
}

namespace ovra::fuzz {

std::vector<std::string> generatedInputs() {
  // Each next to the edge of the scan's grammar, one character either side.
  std::vector<std::string> inputs = {
      "https://example.com", "https://example.com/", "http://a", "HTTP://a/", "https:/a/", "https://",
      "https:///path", "https://a:", "https://a:/", "https://a:0", "https://a:65536/x", "https://a:99999999999999999999/",
      "https://a:8a/", "https://a.b:443/p/q;r=s,t!$&'()*+~_-.@:/", "https://a/%41%7e", "https://a/%4", "https://a/%",
      "https://a/%zz", "https://%41/", "https://a%/", "https://user@a/", "https://user:pw@a/", "https://a@/",
      "https://a/b?c", "https://a/b#c", "https://a?/", "https://a#", "https://[::1]/", "https://[::1]:8/x",
      "https://1.2.3.4/", "https://999.1.1.1/", "https://a b/", "https://a/ b", "https://a/\"", "https://a/<>",
      "https://a/\\", "https://a/^`{|}", "https://a/\x7f", "https://a/\xc3\xa9", "https://\xc3\xa9/", "https://a/\0",
      "https://a//b//", "https://a/./../", "https://a..b/", "https://-/", "ftp://a/", "https:a", "https//a",
  };
  inputs.push_back("https://" + std::string(3000, 'a') + "/");
  inputs.push_back("https://a/" + std::string(3000, '%') + "41");
  return inputs;
}

}  // namespace ovra::fuzz
