// ovra_bridge_publish_json, the C interface's way in for an application's mixes, with arbitrary
// text, into a mailbox on the in-memory file system under a clock that moves 2 seconds per input
// (so that every publication is due for writing).  The first byte of an input is the
// keep-alive switch (its low bit); the rest, up to a NUL byte as C sees it, is the text.
//
// Checked after each call, against the rules rather than the code:
//   - it never throws, crashes or leaks, and answers 1 exactly when the text is at most 4 MiB
//     and decodes as an object of tab identifiers to mixes;
//   - a success leaves no error, and the state file holds exactly those mixes and no command;
//   - a failure gives an error with a message and leaves the state file as it was.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/in_memory_file_system.h"
#include "ovra/bridge.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "setup/browser_extension_setup.h"

namespace {

using ovra::fuzz::check;
using Bridge = ovra::BrowserExtensionBridge;
namespace bridge = ovra::bridge;

constexpr std::size_t kMaxMixesBytes = 4'194'304;

// Made once: the home, the mailbox and the handle.  Each input replaces the state file.
struct Application {
  Application() {
    // Before the registry's first use, which binds the mailboxes to the home of that moment.
    setenv("HOME", "/fuzz-home", 1);
    ovra::platform::setClock(&clock);
    ovra::platform::setFileSystem(&files);
    ovra::platform::setMainBundleInfoForTesting(&info);
    mailbox = ovra::BrowserExtensionSetup::mailboxURL("org.mozilla.firefox");
    stateFile = mailbox / "mix.json";
    files.createDirectories(mailbox, ovra::platform::kPrivateDirectoryMode);
    ovra_error* error = nullptr;
    bridge = ovra_bridge_open("firefox", &error);
    check(bridge != nullptr, std::string("the bridge does not open: ") + ovra_error_message(error));
  }
  ~Application() {
    ovra_bridge_close(bridge);
    ovra::platform::setMainBundleInfoForTesting(nullptr);
    ovra::platform::setFileSystem(nullptr);
    ovra::platform::setClock(nullptr);
  }
  ovra::platform::ManualClock clock{725'760'000};
  ovra::fuzz::InMemoryFileSystem files;
  const ovra::platform::InfoDictionary info;
  std::filesystem::path mailbox;
  std::filesystem::path stateFile;
  ovra_bridge* bridge = nullptr;
};

Application& application() {
  static Application instance;
  return instance;
}

std::optional<Bridge::MixMap> expectedMixes(std::string_view text) {
  if (text.size() > kMaxMixesBytes) return std::nullopt;
  try {
    return bridge::decodeMixMap(text);
  } catch (const bridge::DecodingError&) {
    return std::nullopt;
  }
}

bool sameMixes(const Bridge::MixMap& a, const Bridge::MixMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [id, mix] : a) {
    const auto found = b.find(id);
    if (found == b.end() || !(found->second == mix)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Application& app = application();
  app.clock.advance(2);
  const int keepAlive = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 1),
                         strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
  const auto expected = expectedMixes(text);
  const auto before = app.files.get(app.stateFile);

  ovra_error* error = nullptr;
  const int published = ovra_bridge_publish_json(app.bridge, text.c_str(), keepAlive, &error);
  if (!expected) {
    check(published == 0, "text that is not an object of mixes was published");
    check(error != nullptr && std::strlen(ovra_error_message(error)) > 0, "a refusal without a reason");
    check(app.files.get(app.stateFile) == before, "a refused publication changed the state file");
    ovra_error_free(error);
    return 0;
  }
  check(published == 1, std::string("an object of mixes was refused: ") + ovra_error_message(error));
  check(error == nullptr, "a publication succeeded with an error");
  const auto written = app.files.get(app.stateFile);
  check(written.has_value(), "no state file after a publication");
  const auto state = bridge::tryDecodeState(*written);
  check(state.has_value(), "the state file does not decode");
  check(sameMixes(state->mixes, *expected), "the state file holds other mixes than were published");
  check(state->commands.empty(), "the state file holds a command nobody sent");
  return 0;
}

namespace ovra::fuzz {

std::vector<std::string> generatedInputs() {
  std::vector<std::string> inputs;
  const std::string mix = R"({"gain":0.5,"spatial":true,"x":1,"y":0,"z":-1})";
  const std::string object = R"({"extension-dd44db8fb6b4f37e0039faa71441427f":)" + mix + "}";
  // Exactly at the limit and one byte over it, padded with white space.
  inputs.push_back("\x01" + object + std::string(kMaxMixesBytes - object.size(), ' '));
  inputs.push_back("\x01" + object + std::string(kMaxMixesBytes - object.size() + 1, ' '));
  // Deep enough to overflow the stack of a recursive reader, as a mix and as the whole.
  inputs.push_back(
      "\x01"
      R"({"a":)" +
      nestedArrays(1'000'000) + "}");
  inputs.push_back(std::string(1, '\0') + std::string(500'000, '{'));
  // Many tabs at once.
  std::string many = "\x01{";
  for (int tab = 0; tab < 10'000; ++tab) many += (tab > 0 ? ",\"" : "\"") + std::to_string(tab) + "\":" + mix;
  inputs.push_back(many + "}");
  return inputs;
}

}  // namespace ovra::fuzz
