// ovra-bridge: the desktop application's side of the browser bridge on the command line, for
// developers of the application and of the browser extensions.

#include <CLI/CLI.hpp>

#include <exception>

#include "tools/ovra-bridge/commands.h"

namespace {

using namespace ovra::tool;

constexpr const char* kBrowserHelp =
    "a browser by name or bundle identifier, in any case (\"chrome\", \"Chrome for Testing\", "
    "\"org.mozilla.firefox\", \"safari\")";

// --json, the same on every command that has rows to print.
void addJsonFlag(CLI::App* command, bool& json) { command->add_flag("--json", json, "Print JSON for scripts."); }

// The value of an optional argument as a list of names: empty when it was not given.
std::vector<std::string> named(const CLI::Option* option, const std::string& value) {
  if (*option) return {value};
  return {};
}

int run(int argc, char** argv) {
  CLI::App app{
      "Lists the tabs the Ovra browser extensions report, publishes mixes and play/pause commands to them, "
      "and registers and checks the native messaging host."};
  app.require_subcommand(1);

  bool json = false;

  auto* browsers = app.add_subcommand("browsers", "The browsers, their mailboxes and host manifests, and whether the "
                                                  "host is registered there.");
  addJsonFlag(browsers, json);

  std::vector<std::string> names;
  bool all = false;
  auto* registration = app.add_subcommand("register", "Register the native host with browsers: write each host "
                                                      "manifest and create each mailbox.");
  auto* registerNames = registration->add_option("BROWSER", names, std::string("Browsers to register: ") + kBrowserHelp);
  registration->add_flag("--all", all, "Register every native-messaging browser.")->excludes(registerNames);

  auto* doctor = app.add_subcommand("doctor", "Check everything that would stop a browser from reaching the host and "
                                              "say how to fix it.  Exits 0 only when all is well.");
  doctor->add_option("BROWSER", names, "Browsers to check (default: every native-messaging browser).");
  addJsonFlag(doctor, json);

  TabsOptions tabsOptions;
  std::string browserName;
  auto* tabs = app.add_subcommand("tabs", "The tabs of the live browser profiles: identifier, profile, state, "
                                          "playing, title and URL.");
  auto* tabsBrowser = tabs->add_option("--browser", browserName, std::string("Only this browser: ") + kBrowserHelp);
  tabs->add_flag("--idle", tabsOptions.idle, "Also list the tabs of profiles idle for up to 120 seconds.");
  addJsonFlag(tabs, json);

  PublishOptions publishOptions;
  double every = 0;
  std::string file;
  auto* publish = app.add_subcommand(
      "publish",
      "Publish mixes to one browser: a JSON object of tab identifier to mix, e.g. "
      "{\"extension-…\": {\"gain\": 0.5, \"spatial\": true, \"x\": 1, \"y\": 0, \"z\": -1}}, read from FILE or "
      "standard input.  Pending play/pause commands of earlier runs are not carried over.");
  publish->add_option("--browser", publishOptions.browser, kBrowserHelp)->required();
  publish->add_flag("--keep-alive", publishOptions.keepAlive,
                    "Keep the state file fresh even when there are no mixes to publish.");
  auto* publishEvery = publish->add_option("--every", every, "Republish every SECONDS until interrupted, so that the "
                                                             "browsers' answers stay active.")
                           ->check(CLI::PositiveNumber);
  auto* publishFile = publish->add_option("FILE", file, "The mixes (default or \"-\": standard input).");

  std::string tabID;
  const auto addPlayback = [&](const char* name, const char* description) {
    auto* command = app.add_subcommand(name, description);
    command->add_option("--browser", browserName, kBrowserHelp)->required();
    command->add_option("TABID", tabID, "A tab identifier as ovra-bridge tabs lists it.")->required();
    return command;
  };
  auto* play = addPlayback("play", "Ask one tab to play.  Mixes already in effect are carried over.");
  auto* pause = addPlayback("pause", "Ask one tab to pause.  Mixes already in effect are carried over.");
  auto* toggle = addPlayback("toggle", "Ask one tab of a live profile to play if it is paused, else to pause.");

  std::string linksBrowser;
  auto* links = app.add_subcommand("links", "The Chrome Web Store page and the extension-management page of each "
                                            "browser.");
  auto* linksName = links->add_option("BROWSER", linksBrowser, std::string("Only this browser: ") + kBrowserHelp);
  addJsonFlag(links, json);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& problem) {
    const int status = app.exit(problem);
    return status == 0 ? kSuccess : kUsageError;
  }

  const Format format = json ? Format::json : Format::table;
  if (*browsers) return browsersCommand(format);
  if (*registration) return registerCommand(names, all);
  if (*doctor) return doctorCommand(names, format);
  if (*tabs) {
    tabsOptions.browsers = named(tabsBrowser, browserName);
    tabsOptions.format = format;
    return tabsCommand(tabsOptions);
  }
  if (*publish) {
    if (*publishEvery) publishOptions.every = every;
    if (*publishFile) publishOptions.file = file;
    return publishCommand(publishOptions);
  }
  if (*play) return playbackCommand(browserName, tabID, true);
  if (*pause) return playbackCommand(browserName, tabID, false);
  if (*toggle) return playbackCommand(browserName, tabID, std::nullopt);
  if (*links) return linksCommand(named(linksName, linksBrowser), format);
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& problem) {
    printError(problem.what());
    return kFailure;
  }
}
