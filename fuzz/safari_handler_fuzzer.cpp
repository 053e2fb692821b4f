// The Safari handler with arbitrary requests: any shape of context, any profile entry, and any
// message, either parsed from JSON bytes the way the platform would hand it over or built
// directly from the input (with what JSON cannot hold: NaN, infinities, UUID, date and data
// objects, keys that are not strings, strings that are not UTF-8).  The bridge is bound to a
// mailbox on the in-memory file system whose fresh state file holds mixes for the first tab numbers of both
// profile names, under a fixed clock.
//
// Checked: exactly one completion with exactly one reply item; the item's userInfo holds
// exactly the Response under SFExtensionMessageKey (a dictionary of version 1, active,
// mixes, commands); a message that is not a dictionary, or that does not decode as a Report,
// gets the inactive answer and writes no file.

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/in_memory_file_system.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/safari_standin/extension_context.h"
#include "platform/safari_standin/json_serialization.h"
#include "platform/safari_standin/safari_services.h"
#include "safari-extension/safari_web_extension_handler.h"

namespace {

using ovra::fuzz::ByteReader;
using ovra::fuzz::check;
using ovra::fuzz::fail;
using ovra::platform::Array;
using ovra::platform::Dictionary;
using ovra::platform::Object;
using Bridge = ovra::BrowserExtensionBridge;
namespace fs = std::filesystem;
namespace json = ovra::json;
namespace bridge = ovra::bridge;

constexpr ovra::platform::Date kNow = 725'760'000;
constexpr std::string_view kProfile = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
constexpr std::size_t kMaxBuiltDepth = 24;

struct Mailbox {
  Mailbox() {
    ovra::platform::setClock(&clock);
    ovra::platform::setFileSystem(&files);
    Bridge::State state;
    state.date = kNow - 1;
    for (std::int64_t tab = 0; tab < 8; ++tab) {
      for (const std::string_view name : {kProfile, std::string_view("default")}) {
        Bridge::Mix mix;
        mix.gain = static_cast<float>(tab);
        state.mixes.emplace(Bridge::tabID(name, tab), mix);
        state.commands.emplace(Bridge::tabID(name, tab), Bridge::Command{profile, kNow - 2, true});
      }
    }
    stateBytes = bridge::encode(state);
    files.createDirectories(directory, ovra::platform::kPrivateDirectoryMode);
    files.replaceAtomically(stateFile, stateBytes, ovra::platform::kPrivateFileMode);
  }
  ~Mailbox() {
    ovra::platform::setFileSystem(nullptr);
    ovra::platform::setClock(nullptr);
  }
  // Back to only the state file, which the handler only reads: it is written again only if an
  // input ever changed it.
  void reset() {
    files.clearFilesExcept(stateFile.native());
    if (!files.holds(stateFile, stateBytes)) {
      files.replaceAtomically(stateFile, stateBytes, ovra::platform::kPrivateFileMode);
    }
  }
  [[nodiscard]] std::size_t entries() {
    return files.listDirectory(directory).value_or(std::vector<std::string>{}).size();
  }

  const fs::path directory = "/mailbox";
  const fs::path stateFile = directory / "mix.json";
  const fs::path namedProfileFile = directory / ("profile-" + std::string(kProfile) + ".json");
  const fs::path defaultProfileFile = directory / "profile-default.json";
  const ovra::Uuid profile = *ovra::Uuid::parse(kProfile);
  std::string stateBytes;
  ovra::platform::ManualClock clock{kNow};
  ovra::fuzz::InMemoryFileSystem files;
};

Mailbox& mailbox() {
  static Mailbox instance;
  return instance;
}

// An object of any kind, JSON or not, at most kMaxBuiltDepth deep.
Object build(ByteReader& reader, std::size_t depth) {
  const std::uint8_t kind = reader.byte();
  switch (depth >= kMaxBuiltDepth ? kind % 12 : kind % 14) {
    case 0: return Object(ovra::platform::Null{});
    case 1: return Object(reader.byte() % 2 == 1);
    case 2: return Object(static_cast<std::int64_t>(reader.integer(8)));
    case 3: return Object(reader.integer(8));
    case 4: {
      const double special[] = {
          std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), -0.0, 1e308,
          5e-324};
      return Object(special[reader.byte() % 6]);
    }
    case 5: return Object(static_cast<double>(static_cast<std::int64_t>(reader.integer(8))) / 7.0);
    case 6:
    case 7: return Object(std::string(reader.text(24)));  // any bytes: not always UTF-8
    case 8: {
      const std::string_view keys[] = {"version",     "tabs",  "id",   "playing",    "url",         "title",
                                       "spatialized", "route", "date", "openTabIDs", "closedTabIDs"};
      return Object(std::string(keys[reader.byte() % 11]));
    }
    case 9: {
      // From the input, not random: an input must replay the same way.
      std::array<std::uint8_t, 16> bytes{};
      for (auto& byte : bytes) byte = reader.byte();
      return Object(ovra::Uuid(bytes));
    }
    case 10: return Object(ovra::platform::DateObject{static_cast<double>(reader.byte())});
    case 11: return Object(ovra::platform::DataObject{std::string(reader.text(8))});
    case 12: {
      Array array;
      std::size_t count = reader.byte() % 6;
      array.reserve(count);
      for (; count > 0 && !reader.empty(); --count) {
        array.push_back(build(reader, depth + 1));
      }
      return Object(std::move(array));
    }
    default: {
      Dictionary dictionary;
      std::size_t count = reader.byte() % 7;
      dictionary.reserve(count);
      for (; count > 0 && !reader.empty(); --count) {
        Object key = build(reader, depth + 1);
        dictionary.set(std::move(key), build(reader, depth + 1));
      }
      return Object(std::move(dictionary));
    }
  }
}

bool isInactive(const Object& response) {
  static const auto expected =
      ovra::platform::JSONSerialization::JSONObjectWithData(bridge::encode(Bridge::Response()));
  return expected && response == *expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::uint8_t shape = reader.byte();
  const std::uint8_t profileKind = reader.byte();
  const bool built = reader.byte() % 2 == 1;

  std::optional<Object> message;
  if (built) {
    message = build(reader, 0);
  } else {
    message = ovra::platform::JSONSerialization::JSONObjectWithData(reader.rest());
  }

  // What the rules say about the answer, from the message alone: worked out before the message
  // is handed over, so that it can be moved rather than copied into the request.
  std::optional<bool> admitted;  // set when the message decodes as a Report: whether it is admitted
  if ((shape % 4) == 3 && message && message->is<Dictionary>()) {
    if (const auto bytes = ovra::platform::JSONSerialization::dataWithJSONObject(*message);
        bytes && bytes->size() <= ovra::safari_extension::kMaximumMessageBytes) {
      try {
        const auto report = bridge::decodeReport(*bytes);
        admitted = report.version == 1 && report.tabs.size() <= 512;
      } catch (const json::DecodingError&) {
      }
    }
  }

  Dictionary userInfo;
  if (message) userInfo.set(Object(std::string(ovra::platform::SFExtensionMessageKey)), std::move(*message));
  switch (profileKind % 4) {
    case 0: break;
    case 1: userInfo.set(Object(std::string(ovra::platform::SFExtensionProfileKey)), Object(mailbox().profile)); break;
    case 2:
      userInfo.set(Object(std::string(ovra::platform::SFExtensionProfileKey)), Object(std::string(kProfile)));
      break;
    default: userInfo.set(Object(std::string(ovra::platform::SFExtensionProfileKey)), Object(std::int64_t{7})); break;
  }
  // A second item never counts: only the first one is read.
  const bool secondItem = (shape & 4) != 0 && (shape % 4) != 0;
  std::vector<ovra::platform::ExtensionContext::InputItem> items;
  switch (shape % 4) {
    case 0: break;
    case 1: items.emplace_back(Object(secondItem ? userInfo : std::move(userInfo))); break;  // not an extension item
    case 2: items.emplace_back(ovra::platform::ExtensionItem{}); break;
    default: items.emplace_back(ovra::platform::ExtensionItem{secondItem ? userInfo : std::move(userInfo)}); break;
  }
  if (secondItem) items.emplace_back(ovra::platform::ExtensionItem{std::move(userInfo)});

  Mailbox& box = mailbox();
  box.reset();
  const ovra::fuzz::InMemoryFileSystem::ClearedAfterward cleared(box.files, box.stateFile.native());
  const Bridge bridge(box.directory);
  ovra::platform::ExtensionContext context(std::move(items));
  ovra::safari_extension::answer(context, bridge);

  check(context.completions().size() == 1, "the request is not completed exactly once");
  check(context.completions().front().size() == 1, "the reply is not exactly one item");
  const auto& reply = context.completions().front().front();
  check(reply.userInfo.has_value(), "a reply without userInfo although every Response encodes");
  check(reply.userInfo->size() == 1, "the reply's userInfo holds more than the message");
  const Object* answer = reply.userInfo->find(ovra::platform::SFExtensionMessageKey);
  check(answer != nullptr, "the reply carries no message");
  const auto* response = answer->as<Dictionary>();
  check(response != nullptr && response->size() == 4, "the reply's message is not a Response");
  const Object* version = response->find("version");
  check(version != nullptr && *version == Object(std::int64_t{1}), "the Response's version is not 1");

  const bool exchanged = box.entries() > 1;
  if (admitted) {
    check(exchanged == *admitted, "an admitted report was not stored, or a refused one was");
  } else {
    check(isInactive(*answer), "a message that is no Report gets more than the inactive answer");
    check(!exchanged, "a message that is no Report reached the mailbox");
  }
  if (exchanged) {
    const bool named = (profileKind % 4) == 1;
    check(box.files.fileSize(named ? box.namedProfileFile : box.defaultProfileFile).has_value(),
          "the report was stored under another profile's name");
  }
  return 0;
}

namespace ovra::fuzz {

std::vector<std::string> generatedInputs() {
  // Messages whose serialised form is exactly 4,194,304 bytes and one byte more: a title
  // padded to size (the serialiser writes "/" as "\/", so the padding avoids it).
  const std::string head = std::string("\x03\x01\x00", 3);
  const std::string before = R"({"version":1,"tabs":[{"id":1,"playing":true,"url":"https:\/\/a.example\/","title":")";
  const std::string after = R"("}]})";
  std::vector<std::string> inputs;
  for (const std::size_t total : {std::size_t{4'194'304}, std::size_t{4'194'305}}) {
    inputs.push_back(head + before + std::string(total - before.size() - after.size(), 'x') + after);
  }
  inputs.push_back(head + nestedArrays(100'000));
  inputs.push_back(head + "{\"version\":1,\"tabs\":[],\"x\":" + nestedArrays(1000) + "}");
  return inputs;
}

}  // namespace ovra::fuzz
