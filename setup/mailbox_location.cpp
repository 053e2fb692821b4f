#include "platform/home.h"
#include "setup/browser_extension_setup.h"

namespace ovra {
namespace {

constexpr std::string_view kMailboxesPath = "Application Support/com.ovra.app/Browser Extensions";

}  // namespace

std::filesystem::path BrowserExtensionSetup::mailboxURL(std::string_view bundleID,
                                                        std::optional<std::filesystem::path> library) {
  if (!library) {
    // Without any home the mailbox lands below the root, where nothing can be stored: the
    // exchange then fails loudly instead of writing into whatever the current directory is.
    library = platform::processHomeDirectory().value_or(std::filesystem::path("/")) / "Library";
  }
  // Appended as text: operator/ would let an absolute "identifier" replace the whole path.
  auto mailbox = *library / kMailboxesPath;
  mailbox += std::filesystem::path::preferred_separator;
  mailbox += bundleID;
  return mailbox;
}

}  // namespace ovra
