/*
 * Prints each bridge record as braces holding every field by name. GoogleTest's PrintToString
 * formats the nested values, and optional fields go through one helper that marks an empty one.
 */
#include "tests/support/record_printers.h"

#include <gtest/gtest.h>

namespace ovra {

namespace {

// Appends ", name value", or "absent" when the optional is empty, so a missing field reads
// differently from any value it could hold.
template <typename T>
void printOptional(const char* name, const std::optional<T>& value, std::ostream* out) {
  *out << ", " << name << " ";
  if (value) {
    *out << ::testing::PrintToString(*value);
  } else {
    *out << "absent";
  }
}

}  // namespace

void PrintTo(const BrowserExtensionBridge::Tab& tab, std::ostream* out) {
  *out << "{id " << tab.id << ", playing " << ::testing::PrintToString(tab.playing) << ", url "
       << ::testing::PrintToString(tab.url) << ", title " << ::testing::PrintToString(tab.title);
  printOptional("spatialized", tab.spatialized, out);
  printOptional("route", tab.route, out);
  *out << "}";
}

void PrintTo(const BrowserExtensionBridge::Report& report, std::ostream* out) {
  *out << "{version " << report.version;
  printOptional("date", report.date, out);
  *out << ", tabs [";
  // Each tab goes through the Tab printer with commas between, so two tabs read as [{...}, {...}].
  for (std::size_t index = 0; index < report.tabs.size(); ++index) {
    if (index > 0) *out << ", ";
    PrintTo(report.tabs[index], out);
  }
  *out << "]";
  printOptional("openTabIDs", report.openTabIDs, out);
  printOptional("closedTabIDs", report.closedTabIDs, out);
  *out << "}";
}

void PrintTo(const BrowserExtensionBridge::Mix& mix, std::ostream* out) {
  *out << "{gain " << mix.gain << ", spatial " << ::testing::PrintToString(mix.spatial) << ", x " << mix.x << ", y "
       << mix.y << ", z " << mix.z;
  printOptional("earlyReflections", mix.earlyReflections, out);
  *out << "}";
}

// The id is streamed through its string() and not PrintToString, so it appears as raw text.
void PrintTo(const BrowserExtensionBridge::Command& command, std::ostream* out) {
  *out << "{id " << command.id.string() << ", date " << ::testing::PrintToString(command.date) << ", play "
       << ::testing::PrintToString(command.play) << "}";
}

}  // namespace ovra
