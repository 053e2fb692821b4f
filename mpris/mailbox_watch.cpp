#include "mpris/mailbox_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <set>
#include <string_view>
#include <system_error>

#include "bridge/mailbox.h"

namespace ovra::mpris {
namespace {

// Every file of a mailbox is written by atomic replacement (a rename onto its name), and removal
// counts too.  Writes to temporaries, and the temporary's side of a rename, are not asked for:
// each would wake the service once more per report for nothing.  (No writer renames a report away;
// one that did would lose its players when its report would have expired.)
constexpr std::uint32_t kMailboxEvents = IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A parent only matters when a directory appears in it or it goes away itself.
constexpr std::uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// How often a watch is placed again when the path grew while it was being placed.
constexpr int kPlacingAttempts = 4;

bool isDirectory(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

}  // namespace

MailboxWatch::MailboxWatch(std::vector<std::filesystem::path> mailboxes) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot watch the mailboxes (inotify)");
  for (auto& directory : mailboxes) targets_.push_back(Target{.directory = std::move(directory)});
  std::vector<Change> ignored(targets_.size());
  place(ignored);
}

MailboxWatch::~MailboxWatch() { ::close(fd_); }

void MailboxWatch::place(std::vector<Change>& changes) {
  std::set<int> before;
  for (const auto& target : targets_) {
    if (target.watch >= 0) before.insert(target.watch);
  }
  std::set<int> after;
  for (std::size_t index = 0; index < targets_.size(); ++index) {
    Target& target = targets_[index];
    const bool wasOnMailbox = target.onMailbox;
    const int previous = target.watch;
    target.watch = -1;
    target.onMailbox = false;
    // A directory made below the parent between looking and watching would go unseen: look
    // again then, a few times at most (something that keeps making and removing it).
    for (int attempt = 0; attempt < kPlacingAttempts && !target.onMailbox; ++attempt) {
      if (isDirectory(target.directory)) {
        target.watch = ::inotify_add_watch(fd_, target.directory.c_str(), kMailboxEvents);
        target.onMailbox = target.watch >= 0;
        if (target.onMailbox) break;
      }
      // The nearest existing parent; one that cannot be watched (no permission) is passed for
      // its own parent.
      auto below = target.directory;
      for (auto parent = below.parent_path();; below = parent, parent = parent.parent_path()) {
        if (isDirectory(parent)) target.watch = ::inotify_add_watch(fd_, parent.c_str(), kParentEvents);
        if (target.watch >= 0 || parent == parent.parent_path()) break;
      }
      if (target.watch < 0 || !isDirectory(below)) break;
    }
    if (target.onMailbox != wasOnMailbox || (target.onMailbox && target.watch != previous)) {
      changes[index].allProfiles = changes[index].state = true;
    }
    if (target.watch >= 0) after.insert(target.watch);
  }
  for (const int watch : before) {
    if (!after.contains(watch)) ::inotify_rm_watch(fd_, watch);
  }
}

std::vector<MailboxWatch::Change> MailboxWatch::takeChanges() {
  std::vector<Change> changes(targets_.size());
  bool replace = false;
  // Not cleared: only what read() filled is looked at.
  alignas(inotify_event) std::array<char, 16 * 1024> buffer;
  for (bool more = true; more;) {
    const ssize_t length = ::read(fd_, buffer.data(), buffer.size());
    if (length <= 0) break;  // EAGAIN: all read
    // A read that left room for the longest event took everything there was; whatever came
    // since makes the descriptor readable again.
    more = static_cast<std::size_t>(length) + sizeof(inotify_event) + NAME_MAX + 1 > buffer.size();
    for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += sizeof(inotify_event) + event->len;
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        for (auto& change : changes) change.allProfiles = change.state = true;
        replace = true;
        continue;
      }
      const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
      for (std::size_t index = 0; index < targets_.size(); ++index) {
        const Target& target = targets_[index];
        if (target.watch != event->wd) continue;
        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
          replace = true;
        } else if (!target.onMailbox) {
          // Only a new directory can be (or lead to) the mailbox.
          if ((event->mask & IN_ISDIR) != 0) replace = true;
        } else if (name == ovra::Mailbox::stateFileName) {
          changes[index].state = true;
        } else if (const auto profile = ovra::Mailbox::profileOfFileName(name)) {
          changes[index].profiles.emplace(*profile);
        }
      }
    }
  }
  if (replace) place(changes);
  return changes;
}

}  // namespace ovra::mpris
