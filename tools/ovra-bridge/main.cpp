// ovra-bridge: the desktop application's side of the browser bridge on the command line, for
// developers of the application and of the browser extensions.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <string_view>

#include "tools/ovra-bridge/commands.h"
#include "tools/ovra-bridge/mix_input.h"

namespace {

using namespace ovra::tool;

// Used to state kMaxMixInputBytes in publish's help as whole MiB, rounded down by integer
// division.
constexpr std::uint64_t kMebibyte = 1'048'576;

constexpr const char* kBrowserHelp =
    "a browser by name or bundle identifier, in any case (\"chrome\", \"Chrome for Testing\", "
    "\"org.mozilla.firefox\", \"safari\")";

// Where the parser puts what it reads, for every subcommand at once: only one runs.
struct Arguments {
  // Shared by every command's --json flag; format() turns it into the Format that the commands
  // take.
  bool json = false;
  // Filled by the positional BROWSER arguments of register and doctor.
  std::vector<std::string> names;
  bool all = false;
  // Shared by tabs, publish's sibling commands play, pause and toggle, and links; this is sound
  // because only one subcommand is parsed per run.
  std::string browser;
  TabsOptions tabs;
  PublishOptions publish;
  // Read as a plain double and copied into publish's optional only when --every was given, so that
  // leaving the option out stays distinguishable from any value.
  double every = 0;
  std::string file;
  std::string tabID;
  MprisOptions mpris;

  [[nodiscard]] Format format() const { return json ? Format::json : Format::table; }
};

// An optional browser argument as a list of names: empty when it was not given.
std::vector<std::string> named(const CLI::Option* option, const std::string& value) {
  // A CLI11 option converts to true once it has been given at least once.
  if (*option) return {value};
  return {};
}

// A subcommand and what runs when it is the one given.
struct Command {
  CLI::App* app;
  // Each run lambda holds a reference to the Arguments in run(), so it reads the parsed values
  // when called after parse; Arguments must outlive the commands.
  std::function<int()> run;
};

// --json, the same on every command that has rows to print.
void addJsonFlag(CLI::App* command, Arguments& arguments) {
  command->add_flag("--json", arguments.json, "Print JSON for scripts.");
}

Command addBrowsers(CLI::App& app, Arguments& arguments) {
  auto* command = app.add_subcommand("browsers",
                                     "The browsers, their mailboxes and host manifests, and whether the "
                                     "host is registered there.");
  addJsonFlag(command, arguments);
  return {command, [&arguments] { return browsersCommand(arguments.format()); }};
}

Command addRegister(CLI::App& app, Arguments& arguments) {
  auto* command = app.add_subcommand("register",
                                     "Register the native host with browsers: write each host "
                                     "manifest and create each mailbox.");
  auto* names = command->add_option("BROWSER", arguments.names, std::string("Browsers to register: ") + kBrowserHelp);
  // excludes makes giving both --all and browser names a parse error.
  command->add_flag("--all", arguments.all, "Register every native-messaging browser.")->excludes(names);
  return {command, [&arguments] { return registerCommand(arguments.names, arguments.all); }};
}

Command addDoctor(CLI::App& app, Arguments& arguments) {
  auto* command = app.add_subcommand("doctor",
                                     "Check everything that would stop a browser from reaching the host "
                                     "and say how to fix it.  Exits 0 only when all is well.");
  command->add_option("BROWSER", arguments.names, "Browsers to check (default: every native-messaging browser).");
  addJsonFlag(command, arguments);
  return {command, [&arguments] { return doctorCommand(arguments.names, arguments.format()); }};
}

Command addTabs(CLI::App& app, Arguments& arguments) {
  auto* command = app.add_subcommand("tabs",
                                     "The tabs of the live browser profiles: identifier, profile, state, "
                                     "playing, title and URL.");
  auto* browser =
      command->add_option("--browser", arguments.browser, std::string("Only this browser: ") + kBrowserHelp);
  command->add_flag("--idle", arguments.tabs.idle, "Also list the tabs of profiles idle for up to 120 seconds.");
  addJsonFlag(command, arguments);
  // The option pointer is captured so that, after parsing, the lambda can tell whether --browser
  // was given.
  return {command, [&arguments, browser] {
            arguments.tabs.browsers = named(browser, arguments.browser);
            arguments.tabs.format = arguments.format();
            return tabsCommand(arguments.tabs);
          }};
}

Command addPublish(CLI::App& app, Arguments& arguments) {
  auto* command = app.add_subcommand(
      "publish",
      "Publish mixes to one browser: a JSON object of tab identifier to mix, e.g. "
      "{\"extension-…\": {\"gain\": 0.5, \"spatial\": true, \"x\": 1, \"y\": 0, \"z\": -1}}, read from FILE or "
      "standard input (at most " +
          std::to_string(kMaxMixInputBytes / kMebibyte) +
          " MiB).  Play/pause commands "
          "that other runs sent and that are still fresh are kept.");
  command->add_option("--browser", arguments.publish.browser, kBrowserHelp)->required();
  command->add_flag("--keep-alive", arguments.publish.keepAlive,
                    "Keep the state file fresh even when there are no mixes to publish.");
  // PositiveNumber rejects zero and negative intervals at parse time.
  auto* every = command
                    ->add_option("--every", arguments.every,
                                 "Republish every SECONDS until interrupted, so that the "
                                 "browsers' answers stay active (unchanged mixes are written again at most "
                                 "every 1.5 seconds).")
                    ->check(CLI::PositiveNumber);
  auto* file = command->add_option("FILE", arguments.file, "The mixes (default or \"-\": standard input).");
  return {command, [&arguments, every, file] {
            // Copied only when given, so publishCommand sees an absent interval as "publish once".
            if (*every) arguments.publish.every = arguments.every;
            if (*file) arguments.publish.file = arguments.file;
            return publishCommand(arguments.publish);
          }};
}

// play, pause and toggle: `play` absent toggles.
Command addPlayback(CLI::App& app, Arguments& arguments, const char* name, const char* description,
                    std::optional<bool> play) {
  auto* command = app.add_subcommand(name, description);
  command->add_option("--browser", arguments.browser, kBrowserHelp)->required();
  command->add_option("TABID", arguments.tabID, "A tab identifier as ovra-bridge tabs lists it.")->required();
  // `play` is captured by value: true for play, false for pause, absent for toggle.
  return {command, [&arguments, play] { return playbackCommand(arguments.browser, arguments.tabID, play); }};
}

Command addLinks(CLI::App& app, Arguments& arguments) {
  auto* command = app.add_subcommand("links",
                                     "The Chrome Web Store page and the extension-management page of each "
                                     "browser.");
  // Links takes at most one positional browser; named turns it into a list of zero or one names.
  auto* browser = command->add_option("BROWSER", arguments.browser, std::string("Only this browser: ") + kBrowserHelp);
  addJsonFlag(command, arguments);
  return {command,
          [&arguments, browser] { return linksCommand(named(browser, arguments.browser), arguments.format()); }};
}

Command addMpris(CLI::App& app, Arguments& arguments) {
  auto* command = app.add_subcommand("mpris",
                                     "Show each playing tab as a media player of the desktop (MPRIS, on the "
                                     "session bus) until interrupted.");
  command->add_option("--leave-out", arguments.mpris.leftOutBrowsers,
                      std::string("A browser to leave out: ") + kBrowserHelp);
  command->add_option("--leave-out-profile", arguments.mpris.leftOutProfiles,
                      "A profile to leave out: its UUID as ovra-bridge tabs lists it, or default.");
  return {command, [&arguments] { return mprisCommand(arguments.mpris); }};
}

// Compares only against the registered subcommands; "help" is not one of them.
bool isCommand(const std::vector<Command>& commands, std::string_view name) {
  return std::any_of(commands.begin(), commands.end(),
                     [&](const Command& command) { return command.app->get_name() == name; });
}

std::vector<std::string> commandNames(const std::vector<Command>& commands) {
  std::vector<std::string> names;
  for (const Command& command : commands) names.push_back(command.app->get_name());
  // "help" is added by hand because it is handled before the parser runs.
  names.emplace_back("help");
  return names;
}

// `name` absent: no command was given at all.
int unknownCommand(const std::vector<Command>& commands, std::optional<std::string_view> name) {
  printError((name ? "unknown command \"" + std::string(*name) + "\"" : std::string("a command is required")) +
                 "; the commands are:",
             commandNames(commands));
  printError("see: ovra-bridge help [COMMAND]");
  return kUsageError;
}

// "help" alone describes the tool and lists its commands; "help COMMAND" describes one.
int help(const CLI::App& app, const std::vector<Command>& commands, std::optional<std::string_view> name) {
  // Without a command name, the whole tool's help lists every subcommand.
  if (!name) {
    printText(app.help());
    return kSuccess;
  }
  for (const Command& command : commands) {
    if (command.app->get_name() == *name) {
      printText(command.app->help());
      return kSuccess;
    }
  }
  // "help" followed by an unknown name is a usage error that lists the commands.
  return unknownCommand(commands, *name);
}

int run(int argc, char** argv) {
  CLI::App app{
      "Lists the tabs the Ovra browser extensions report, publishes mixes and play/pause commands to them, "
      "and registers and checks the native messaging host."};
  app.name("ovra-bridge");
  // Exactly one subcommand is required, so the loop after parsing finds one that ran.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("ovra-bridge ") + OVRA_VERSION);
  Arguments arguments;
  const std::vector<Command> commands = {
      addBrowsers(app, arguments),
      addRegister(app, arguments),
      addDoctor(app, arguments),
      addTabs(app, arguments),
      addPublish(app, arguments),
      addPlayback(app, arguments, "play", "Ask one tab to play.  Mixes already in effect are carried over.", true),
      addPlayback(app, arguments, "pause", "Ask one tab to pause.  Mixes already in effect are carried over.", false),
      addPlayback(app, arguments, "toggle", "Ask one tab of a live profile to play if it is paused, else to pause.",
                  std::nullopt),
      addLinks(app, arguments),
      addMpris(app, arguments),
  };
  // With no arguments at all, the list of commands is printed instead of CLI11's own message.
  if (argc == 1) return unknownCommand(commands, std::nullopt);
  if (argc > 1) {
    const std::string_view first = argv[1];
    // "help doctor" prints doctor's help; any words after the command name are ignored.
    if (first == "help") return help(app, commands, argc > 2 ? std::optional<std::string_view>(argv[2]) : std::nullopt);
    // Words starting with "-", such as --version, are left to the parser; an unknown word is
    // answered here together with the list of commands.
    if (!first.starts_with("-") && !isCommand(commands, first)) return unknownCommand(commands, first);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& problem) {
    // app.exit prints the help, version or error text; help and version give 0, and every other
    // parse error gives the usage status.
    const int status = app.exit(problem);
    return status == 0 ? kSuccess : kUsageError;
  }
  for (const Command& command : commands) {
    // Runs the subcommand that was parsed.
    if (*command.app) return command.run();
  }
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& problem) {
    // An exception that escapes any command ends the run with its message on standard error and
    // the failure status.
    printError(problem.what());
    return kFailure;
  }
}
