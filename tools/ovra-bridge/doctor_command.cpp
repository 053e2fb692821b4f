#include <algorithm>
#include <string>

#include "json/writer.h"
#include "tools/ovra-bridge/browser_names.h"
#include "tools/ovra-bridge/commands.h"
#include "tools/ovra-bridge/doctor.h"

namespace ovra::tool {
namespace {

// A browser the doctor left out, and why.
struct LeftOut {
  std::string browser;
  std::string reason;
};

// Everything the doctor found: the installation's problems first, then each browser's.
struct Findings {
  std::vector<Problem> installation;
  std::vector<Registration> registrations;
  std::vector<LeftOut> leftOut;

  [[nodiscard]] std::vector<Problem> all() const {
    std::vector<Problem> problems = installation;
    for (const auto& registration : registrations) {
      problems.insert(problems.end(), registration.problems.begin(), registration.problems.end());
    }
    return problems;
  }
};

// What the doctor cannot see: how each Chromium-family browser is started.
constexpr const char* kUserDataDirNote =
    "a Chromium-family browser started with --user-data-dir=DIR reads your host manifest from "
    "DIR/NativeMessagingHosts instead (not checked here); copy the manifest there for such a browser";

// The Chromium family: the browsers whose manifests allow extension origins.
bool isChromiumFamily(const Browser& browser) {
  const auto caller = BrowserExtensionSetup::allowedCaller(browser.bundleID, std::string());
  return caller && caller->manifestKey == "allowed_origins";
}

bool anyChromiumChecked(const Findings& findings) {
  return std::any_of(findings.registrations.begin(), findings.registrations.end(),
                     [](const Registration& registration) { return isChromiumFamily(registration.browser); });
}

void printJsonFindings(const Findings& findings, const std::vector<Problem>& problems, bool ok) {
  std::vector<Row> rows;
  for (const auto& problem : problems) {
    rows.push_back(Row().text("subject", problem.subject).text("problem", problem.problem).text("fix", problem.fix));
  }
  std::vector<Row> leftOut;
  for (const auto& browser : findings.leftOut) {
    leftOut.push_back(Row().text("subject", browser.browser).text("reason", browser.reason));
  }
  std::vector<Row> checked;
  for (const auto& registration : findings.registrations)
    checked.push_back(Row().text("subject", registration.browser.name));
  std::string text;
  json::JsonWriter writer(text);
  writer.beginObject();
  writer.key("ok");
  writer.boolean(ok);
  writer.key("problems");
  writer.raw(jsonArray(rows));
  writer.key("notChecked");
  writer.raw(jsonArray(leftOut));
  writer.key("notes");
  writer.beginArray();
  if (anyChromiumChecked(findings)) writer.string(kUserDataDirNote);
  writer.endArray();
  writer.endObject();
  printJson(text);
}

// "<subject>: ok", or "<subject>:" and then each problem with its fix.
void printSubject(const std::string& subject, const std::string& whenOk, const std::vector<Problem>& problems) {
  printLine(subject + ":" + (problems.empty() ? " " + whenOk : ""));
  for (const auto& problem : problems) {
    printLine("  problem: " + problem.problem);
    printLine("      fix: " + problem.fix);
  }
}

// "Chromium", "Chromium and Firefox", "Chrome, Edge and Firefox".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (index > 0) text += index + 1 == names.size() ? " and " : ", ";
    text += names[index];
  }
  return text;
}

void printTextFindings(const Findings& findings, std::size_t count) {
  printSubject("Ovra",
               "ok (host " + BrowserExtensionSetup::hostURL().value_or("?").string() + ", extension " +
                   BrowserExtensionSetup::extensionID().value_or("?") + ")",
               findings.installation);
  std::vector<std::string> reachable;
  for (const auto& registration : findings.registrations) {
    // Where the browser meets the host and the application, so that a person can look.
    printSubject(registration.browser.name,
                 "ok (manifest " + registration.manifest.value_or("?").string() + ", mailbox " +
                     registration.mailbox.string() + ")",
                 registration.problems);
    if (registration.problems.empty()) reachable.push_back(registration.browser.name);
  }
  for (const auto& browser : findings.leftOut) printLine(browser.browser + ": not checked: " + browser.reason);
  if (anyChromiumChecked(findings)) printLine("Note: " + std::string(kUserDataDirNote) + ".");
  if (count > 0) {
    printLine(plural(count, "problem", "problems") + " found.");
  } else {
    // Named for what was checked alone: a browser left out has not been seen to reach anything.
    printLine("All is well: " + listed(reachable) + (reachable.size() == 1 ? " can" : " can each") +
              " reach the host.");
  }
}

}  // namespace

int doctorCommand(const std::vector<std::string>& names, Format format) {
  auto browsers = browsersNamed(names, BrowserExtensionSetup::nativeBrowsers());
  if (!browsers) return kUsageError;
  // Safari needs no registration: there is nothing of it to check.
  std::erase_if(*browsers, isSafari);

  Findings findings{checkInstallation(), {}, {}};
  for (const Browser& browser : *browsers) {
    if (auto reason = whyLeftOut(browser)) {
      // Asked about by name, a browser that cannot reach the host is the answer, not an aside.
      if (!names.empty()) {
        findings.installation.push_back({browser.name,
                                         browser.name + " is " + *reason + ", so it cannot start the host",
                                         "install " + browser.name +
                                             " where the table of \"ovra-bridge help\" and the README say, or use "
                                             "a browser that is installed"});
      } else {
        findings.leftOut.push_back({browser.name, *reason});
      }
      continue;
    }
    findings.registrations.push_back(checkRegistration(browser));
  }
  if (findings.registrations.empty() && names.empty()) {
    findings.installation.push_back({"Ovra", "none of the browsers served is installed, so nothing can reach the host",
                                     "install one of them (Chromium or Firefox, for example)"});
  }
  const std::vector<Problem> problems = findings.all();
  const bool ok = problems.empty() && !findings.registrations.empty();
  if (format == Format::json) {
    printJsonFindings(findings, problems, ok);
  } else {
    printTextFindings(findings, problems.size());
  }
  return ok ? kSuccess : kFailure;
}

}  // namespace ovra::tool
