/*
 * Diagnoses why a browser cannot reach the native host and turns each finding into a Problem: a
 * subject, a plain-words description and a command or step that fixes it. checkInstallation covers
 * what every browser shares (the extension identity, the host executable and HOME). whyLeftOut
 * uses a browser's installation state to decide whether it is skipped. checkRegistration runs the
 * manifest check and then the mailbox check for one browser, both appending to the same
 * Registration. obstacleToCreating walks a path one component at a time, so a missing folder is
 * reported together with whatever would also stop registration from creating it.
 */
#include "tools/ovra-bridge/doctor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "bridge/mailbox.h"
#include "platform/bundle.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/home.h"

namespace ovra::tool {
namespace {

std::string inQuotes(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

std::string registerFix(const Browser& browser) { return "run: ovra-bridge register \"" + browser.name + "\""; }

// Keeps only the permission, setuid, setgid and sticky bits and pads to four octal digits, so a
// directory's mode 040755 prints as "0755"; four digits and the terminator always fit the buffer.
std::string octal(unsigned mode) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04o", mode & 07777U);
  return buffer;
}

// Whoever else owns a folder of the user's, root above all after a `sudo ovra-bridge ...`, must
// give it back; only root can.
std::string giveBackFix(const std::filesystem::path& path) {
  // The user's name is filled in by the shell through `id -un` when the command runs, so the text
  // itself names nobody.
  return "run: sudo chown -R \"$(id -un)\" " + inQuotes(path);
}

}  // namespace

// Without this the doctor would send the user to `register`, only for it to fail on the same
// folder.
std::optional<Problem> obstacleToCreating(const Browser& browser, const std::filesystem::path& folder,
                                          const std::string& what) {
  // Every obstacle has one shape: the problem says the folder is missing and why it cannot be
  // made, and the fix puts the specific remedy before the registration step.
  const auto blocked = [&](const std::string& problem, const std::string& fix) {
    return Problem{browser.name, what + " " + inQuotes(folder) + " is missing and cannot be created: " + problem,
                   fix + ", then " + registerFix(browser)};
  };
  // Starts at the root ("/" for an absolute path) and extends `current` one component at a time,
  // so `current` is the deepest folder confirmed to exist so far.
  std::filesystem::path current = folder.root_path();
  for (const auto& part : folder.relative_path()) {
    // A trailing separator gives an empty last component; skipping it avoids testing `current` a
    // second time.
    if (part.empty()) continue;
    const std::filesystem::path next = current / part;
    struct stat info {};
    // stat follows symbolic links, so a link to an existing folder counts as that folder and the
    // walk continues through it.
    if (::stat(next.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return blocked(inQuotes(next) + " is a file, not a folder", "move it away");
      current = next;
      continue;
    }
    // errno is saved because the lstat and read_symlink calls below may overwrite it.
    const int error = errno;
    struct stat link {};
    // stat gives ENOENT both for a missing entry and for a link whose target is missing; only
    // lstat can tell that the link itself is there.
    if (error == ENOENT && ::lstat(next.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      std::error_code ignored;
      // If the link cannot be read, the error is dropped and the message shows an empty target.
      const auto target = std::filesystem::read_symlink(next, ignored);
      return blocked(inQuotes(next) + " is a symbolic link to " + inQuotes(target) + ", which does not exist",
                     "remove the link (rm " + inQuotes(next) + ") or create the folder it leads to");
    }
    // Any error other than "missing", such as a permission refusal, means the walk cannot get past
    // `current`, so the fix is to give that folder back.
    if (error != ENOENT) {
      return blocked(inQuotes(next) + " cannot be reached: " + std::generic_category().message(error),
                     giveBackFix(current));
    }
    // Only the first missing component needs checking: registration would create it inside
    // `current`, and everything deeper would then be created inside that new folder.
    if (::access(current.c_str(), W_OK | X_OK) == 0) return std::nullopt;
    // errno from access is saved before the stat below, which reads the owner for the message.
    const int denied = errno;
    struct stat owner {};
    ::stat(current.c_str(), &owner);
    // Example: a folder owned by root with mode 0755 gives "(root's, mode 0755): Permission
    // denied".
    const std::string reason = "you may not create folders in " + inQuotes(current) + " (" +
                               (owner.st_uid == ::getuid() ? std::string("yours")
                                : owner.st_uid == 0        ? std::string("root's")
                                                           : "user id " + std::to_string(owner.st_uid) + "'s") +
                               ", mode " + octal(owner.st_mode) + "): " + std::generic_category().message(denied);
    // On a read-only file system no change of owner or mode helps.
    if (denied == EROFS) return blocked(reason, "make that file system writable");
    // For the user's own folder chmod is enough; a folder of someone else's can only be given back
    // by root.
    return blocked(reason, owner.st_uid == ::getuid() ? "run: chmod u+rwx " + inQuotes(current) : giveBackFix(current));
  }
  // Every component exists and is a folder, so there is nothing to create.
  return std::nullopt;
}

namespace {

// The manifest the browser would use, checked against this application; and whether another
// user could swap the user's own, which the browser reads first.
void checkManifest(Registration& result) {
  if (auto untrusted = BrowserExtensionSetup::untrustedLocation(*result.manifest)) {
    // Whoever could swap it may already have: the manifest is rewritten once it is safe.
    result.problems.push_back({result.browser.name,
                               untrusted->problem + "; the manifest names the program the browser starts as you",
                               untrusted->fix + ", then " + registerFix(result.browser)});
    // Stops here, so a manifest in a location that cannot be trusted gets no findings about its
    // contents.
    return;
  }
  const auto inspection = BrowserExtensionSetup::inspectHostManifest(result.browser);
  // When no manifest is found, the path from manifestURL stays in place; the missing case below
  // needs it to find the folder.
  if (inspection.manifest) result.manifest = inspection.manifest;
  result.manifestExists = inspection.manifest.has_value();
  for (const auto& finding : inspection.findings) {
    using Kind = BrowserExtensionSetup::ManifestFinding::Kind;
    // For a missing manifest, an obstacle to creating its folder replaces the plain "register"
    // fix, because registration would fail on that folder.
    if (finding.kind == Kind::missing) {
      // Dereferencing is sound here because checkRegistration only calls checkManifest when
      // manifestURL gave a path.
      if (auto obstacle = obstacleToCreating(result.browser, result.manifest->parent_path(), "the manifest folder")) {
        result.problems.push_back(std::move(*obstacle));
        continue;
      }
    }
    result.problems.push_back({result.browser.name, finding.message, registerFix(result.browser)});
  }
}

void checkMailbox(Registration& result) {
  const Browser& browser = result.browser;
  const std::filesystem::path& mailbox = result.mailbox;
  // Counts the problems found so far, so the lock check at the end runs only when this mailbox has
  // added none.
  const std::size_t mailboxProblemsBefore = result.problems.size();
  struct stat status {};
  const bool exists = ::stat(mailbox.c_str(), &status) == 0;
  if (auto untrusted = BrowserExtensionSetup::untrustedLocation(mailbox)) {
    // A mailbox of the user's own that others may write is told below, with the fix that makes
    // it private again.
    std::error_code ignored;
    // Only a mailbox that is itself the entry blamed, and that is owned by the user or root, goes
    // on to the ownership and mode checks below; anything else is refused outright.
    const bool ownMailbox = exists && std::filesystem::equivalent(untrusted->entry, mailbox, ignored) &&
                            (status.st_uid == ::getuid() || status.st_uid == 0);
    if (!ownMailbox) {
      result.problems.push_back({browser.name, untrusted->problem + "; the host refuses it", untrusted->fix});
      return;
    }
  }
  if (!exists) {
    if (auto obstacle = obstacleToCreating(browser, mailbox, "the mailbox")) {
      result.problems.push_back(std::move(*obstacle));
      return;
    }
    result.problems.push_back({browser.name,
                               "the mailbox " + inQuotes(mailbox) + " is missing: reports cannot be stored",
                               registerFix(browser)});
    return;
  }
  if (!S_ISDIR(status.st_mode)) {
    result.problems.push_back({browser.name, "the mailbox " + inQuotes(mailbox) + " is not a directory",
                               "remove it, then " + registerFix(browser)});
    return;
  }
  // There is no return here, so the mode is still checked: a mailbox owned by root with mode 0777
  // gets both problems.
  if (status.st_uid != ::getuid()) {
    result.problems.push_back(
        {browser.name,
         "the mailbox " + inQuotes(mailbox) + " belongs to " +
             (status.st_uid == 0 ? std::string("root") : "user id " + std::to_string(status.st_uid)) +
             ", so you cannot write in it",
         giveBackFix(mailbox)});
  }
  const auto mode = static_cast<unsigned>(status.st_mode);
  // Any group or other bit counts as open; mode 0775 also adds the write clause, because 0775 &
  // 022 is 020, while 0755 & 022 is 0.
  if ((mode & 077U) != 0) {
    result.problems.push_back(
        {browser.name,
         "the mailbox " + inQuotes(mailbox) + " is open to other users (mode " + octal(mode) +
             "); it holds the titles and addresses of your tabs" +
             ((mode & 022U) != 0 ? ", and whoever may write it chooses what your tabs are told" : ""),
         "run: chmod 700 " + inQuotes(mailbox)});
  } else if ((mode & 0700U) != 0700U) {
    // Reached only when the mode is private but the owner lacks a bit, as with 0500.
    result.problems.push_back(
        {browser.name,
         "the mailbox " + inQuotes(mailbox) + " is not readable and writable by you (mode " + octal(mode) + ")",
         "run: chmod 700 " + inQuotes(mailbox)});
  }
  // Every writer of the state file takes this lock first, by the same rules: whatever keeps it
  // from serving stops every publish, play and pause, while the browsers see nothing wrong.  A
  // mailbox the user may not write is told above already, with its own fix.
  if (result.problems.size() > mailboxProblemsBefore) return;
  // The lock file inside the mailbox is inspected only once the mailbox itself is sound.
  if (const auto lock = platform::FileLock::inspect(mailbox / Mailbox::lockFileName)) {
    result.problems.push_back({browser.name, lock->problem() + ", so publish, play and pause all fail", lock->fix()});
  }
}

}  // namespace

std::vector<Problem> checkInstallation() {
  std::vector<Problem> problems;
  // extensionID is absent both when the key is missing and when its value is malformed; reading
  // the raw value tells the two cases apart.
  if (!BrowserExtensionSetup::extensionID()) {
    const auto value = platform::mainBundleInfo().string(BrowserExtensionSetup::extensionIDKey);
    problems.push_back(
        {"Ovra",
         value
             ? "the extension identity \"" + *value + "\" in the application's Info.plist is not 32 letters from a to p"
             : "the application's Info.plist has no extension identity (" +
                   std::string(BrowserExtensionSetup::extensionIDKey) + ")",
         "set " + std::string(BrowserExtensionSetup::extensionIDKey) +
             " to the identity shown on the browser's extensions page (CMake: -DOVRA_CHROMIUM_EXTENSION_ID=...), "
             "rebuild, then run: ovra-bridge register --all"});
  }
  // Only the first failure in this chain is reported: an unknown location, then a missing host,
  // then a host that is not executable.
  const auto host = BrowserExtensionSetup::hostURL();
  if (!host) {
    problems.push_back({"Ovra", "the location of this program is unknown, so the host cannot be found",
                        "run ovra-bridge from the application bundle"});
  } else if (std::error_code error; !std::filesystem::exists(*host, error)) {
    problems.push_back({"Ovra", "the native host " + inQuotes(*host) + " is missing",
                        "rebuild the application (target OvraBrowserHost) or reinstall it"});
  } else if (!platform::fileSystem().isExecutableFile(*host)) {
    problems.push_back({"Ovra", "the native host " + inQuotes(*host) + " is not an executable file",
                        "run: chmod 755 " + inQuotes(*host)});
  }
  // A relative HOME is reported by itself; only an absent or unusable home falls through to the
  // check of processHomeDirectory.
  if (const auto home = platform::environmentVariable("HOME"); home && !std::filesystem::path(*home).is_absolute()) {
    problems.push_back({"Ovra",
                        "HOME is \"" + *home +
                            "\", not an absolute path: every file would land below whatever folder a program "
                            "starts in, another one for the browser than for this tool",
                        "set HOME to your home folder's absolute path"});
  } else if (!platform::processHomeDirectory()) {
    problems.push_back({"Ovra", "there is no home directory, so no browser can find a manifest", "set HOME"});
  }
  return problems;
}

std::optional<std::string> whyLeftOut(const Browser& browser) {
  using State = BrowserExtensionSetup::Installation::State;
  const auto installation = BrowserExtensionSetup::installation(browser);
  switch (installation.state) {
    case State::installed:
    // Unknown is treated as installed, so the browser is still checked rather than skipped.
    case State::unknown: return std::nullopt;
    case State::notInstalled: {
      std::string programs;
      for (const auto& program : installation.programs) programs += (programs.empty() ? "" : ", ") + program.string();
      // With programs a and b the reason reads "not installed (none of a, b)"; with only a, it
      // reads "not installed (no a)".
      return "not installed (" + std::string(installation.programs.size() > 1 ? "none of " : "no ") + programs + ")";
    }
    case State::unrecognisable:
      return "not recognisable by the host on this system (it knows a browser by its program, and no program of " +
             browser.name + " is installed system-wide)";
  }
  // Reached only for a state outside the four handled above.
  return std::nullopt;
}

Registration checkRegistration(const Browser& browser) {
  Registration result;
  result.browser = browser;
  result.manifest = BrowserExtensionSetup::manifestURL(browser);
  result.mailbox = BrowserExtensionSetup::mailboxURL(browser.bundleID);
  // A browser without a manifest path gets no manifest check, but its mailbox is still checked.
  if (result.manifest) checkManifest(result);
  checkMailbox(result);
  return result;
}

}  // namespace ovra::tool
