#pragma once

// How GoogleTest shows the bridge's records when a comparison of whole records fails: every
// field by name, so that the one that differs can be read off the message.  Found by
// argument-dependent lookup; a test that compares records includes this header.

#include <ostream>

#include "bridge/browser_extension_bridge.h"

namespace ovra {

void PrintTo(const BrowserExtensionBridge::Tab& tab, std::ostream* out);
void PrintTo(const BrowserExtensionBridge::Report& report, std::ostream* out);
void PrintTo(const BrowserExtensionBridge::Mix& mix, std::ostream* out);
void PrintTo(const BrowserExtensionBridge::Command& command, std::ostream* out);

}  // namespace ovra
