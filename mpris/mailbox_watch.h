#pragma once

// Which mailboxes changed, as the kernel tells it (inotify): the service sleeps until a browser's
// host or another writer replaces a file there, and then re-reads only that mailbox's reports or
// its state file.  A mailbox that does not exist yet (the browser is registered later) is watched
// for from its nearest existing parent directory.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace ovra::mpris {

class MailboxWatch {
 public:
  struct Change {
    std::set<std::string> profiles;  // those whose report file was replaced or removed
    bool allProfiles = false;        // any profile's may have been
    bool state = false;              // the state file was replaced or removed
  };

  // Watches `mailboxes`.  Throws std::system_error when the kernel gives no watch at all.
  explicit MailboxWatch(std::vector<std::filesystem::path> mailboxes);
  ~MailboxWatch();
  MailboxWatch(const MailboxWatch&) = delete;
  MailboxWatch& operator=(const MailboxWatch&) = delete;

  // Turns readable when there is news for takeChanges().
  [[nodiscard]] int waitHandle() const { return fd_; }

  // What changed since the last call, one entry per mailbox, without waiting.  A mailbox that
  // appeared or went away since counts as changed in full, as does every mailbox when the kernel
  // dropped news (its queue overflowed).
  [[nodiscard]] std::vector<Change> takeChanges();

 private:
  struct Target {
    std::filesystem::path directory;
    int watch = -1;
    bool onMailbox = false;  // else on the nearest existing parent
  };

  // Puts each watch on its mailbox or, while that is missing, its nearest existing parent;
  // marks in `changes` every mailbox whose watch moved.
  void place(std::vector<Change>& changes);

  int fd_ = -1;
  std::vector<Target> targets_;
};

}  // namespace ovra::mpris
