#include <algorithm>

#include "json/writer.h"
#include "tools/ovra-bridge/browser_names.h"
#include "tools/ovra-bridge/commands.h"
#include "tools/ovra-bridge/doctor.h"

namespace ovra::tool {
namespace {

// Everything the doctor found: the installation's problems first, then each browser's.
struct Findings {
  std::vector<Problem> installation;
  std::vector<Registration> registrations;

  [[nodiscard]] std::vector<Problem> all() const {
    std::vector<Problem> problems = installation;
    for (const auto& registration : registrations) {
      problems.insert(problems.end(), registration.problems.begin(), registration.problems.end());
    }
    return problems;
  }
};

void printJsonFindings(const std::vector<Problem>& problems) {
  std::vector<Row> rows;
  for (const auto& problem : problems) {
    rows.push_back(Row().text("subject", problem.subject).text("problem", problem.problem).text("fix", problem.fix));
  }
  std::string text;
  json::JsonWriter writer(text);
  writer.beginObject();
  writer.key("ok");
  writer.boolean(problems.empty());
  writer.key("problems");
  writer.raw(jsonArray(rows));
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

void printTextFindings(const Findings& findings, std::size_t count) {
  printSubject("Ovra",
               "ok (host " + BrowserExtensionSetup::hostURL().value_or("?").string() + ", extension " +
                   BrowserExtensionSetup::extensionID().value_or("?") + ")",
               findings.installation);
  for (const auto& registration : findings.registrations) {
    // Where the browser meets the host and the application, so that a person can look.
    printSubject(registration.browser.name,
                 "ok (manifest " + registration.manifest.value_or("?").string() + ", mailbox " +
                     registration.mailbox.string() + ")",
                 registration.problems);
  }
  printLine(count == 0 ? "All is well: every browser checked can reach the host."
                       : plural(count, "problem", "problems") + " found.");
}

}  // namespace

int doctorCommand(const std::vector<std::string>& names, Format format) {
  auto browsers = browsersNamed(names, BrowserExtensionSetup::nativeBrowsers());
  if (!browsers) return kUsageError;
  // Safari needs no registration: there is nothing of it to check.
  std::erase_if(*browsers, isSafari);

  Findings findings{checkInstallation(), {}};
  for (const Browser& browser : *browsers) findings.registrations.push_back(checkRegistration(browser));
  const std::vector<Problem> problems = findings.all();
  if (format == Format::json) {
    printJsonFindings(problems);
  } else {
    printTextFindings(findings, problems.size());
  }
  return problems.empty() ? kSuccess : kFailure;
}

}  // namespace ovra::tool
