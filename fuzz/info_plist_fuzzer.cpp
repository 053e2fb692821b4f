// The Info.plist reader on arbitrary bytes (XML, binary and anything else): a dictionary or
// nothing, never a crash, and lookups that agree with each other.

#include <string>

#include "fuzz/fuzz_target.h"
#include "platform/info_dictionary.h"

namespace {

using ovra::fuzz::check;

constexpr std::string_view kKeys[] = {"OvraChromiumExtensionID", "OvraChromiumStoreEnabled", "OvraSafariAppGroup",
                                      "OvraSafariDevelopment",   "CFBundleIdentifier",       ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto info = ovra::platform::InfoDictionary::fromPropertyList(bytes);
  if (!info) return 0;
  for (const auto key : kKeys) {
    const bool present = info->contains(key);
    const auto text = info->string(key);
    const auto flag = info->boolean(key);
    check(present || (!text && !flag), "a value under a key that is not there");
    check(!(text && flag), "a value that is both a string and a Boolean");
  }
  return 0;
}

namespace ovra::fuzz {

namespace {

std::string xml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + std::string(body) +
         "\n</dict>\n</plist>\n";
}

// A binary property list: a dictionary whose one value is `depth` arrays nested in each other.
std::string nestedBinary(std::uint32_t depth) {
  // Objects: 0 = the dictionary, 1 = its key, 2.. = the arrays, the innermost one empty.
  const std::uint32_t objects = depth + 2;
  std::string body = "bplist00";
  std::vector<std::uint64_t> offsets;
  constexpr std::size_t kRef = 4;  // object reference size
  auto ref = [&](std::uint32_t index) {
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>((index >> shift) & 0xff));
  };
  offsets.push_back(body.size());
  body.push_back('\xd1');  // dictionary of one entry
  ref(1);
  ref(2);
  offsets.push_back(body.size());
  body += "\x51k";  // ASCII string "k"
  for (std::uint32_t index = 2; index < objects; ++index) {
    offsets.push_back(body.size());
    if (index + 1 < objects) {
      body.push_back('\xa1');  // array of one element
      ref(index + 1);
    } else {
      body.push_back('\xa0');  // empty array
    }
  }
  const std::uint64_t tableOffset = body.size();
  for (const auto offset : offsets) {
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>((offset >> shift) & 0xff));
  }
  std::string trailer(32, '\0');
  trailer[6] = 4;  // offset size
  trailer[7] = static_cast<char>(kRef);
  for (int index = 0; index < 8; ++index) {
    trailer[static_cast<std::size_t>(8 + index)] =
        static_cast<char>((std::uint64_t{objects} >> (56 - 8 * index)) & 0xff);
    trailer[static_cast<std::size_t>(24 + index)] = static_cast<char>((tableOffset >> (56 - 8 * index)) & 0xff);
  }
  return body + trailer;
}

}  // namespace

std::vector<std::string> generatedInputs() {
  std::vector<std::string> inputs;
  std::string open, close;
  for (int index = 0; index < 100'000; ++index) {
    open += "<array>";
    close += "</array>";
  }
  inputs.push_back(xml("<key>k</key>" + open + close));
  inputs.push_back(xml("<key>k</key>" + open));  // never closed
  inputs.push_back(nestedBinary(100'000));
  std::string many;
  for (int index = 0; index < 50'000; ++index) many += "<key>k" + std::to_string(index) + "</key><true/>";
  inputs.push_back(xml(many));
  inputs.push_back(xml("<key>OvraSafariAppGroup</key><string>\xff\xfe\xc3\x28</string>"));
  return inputs;
}

}  // namespace ovra::fuzz
