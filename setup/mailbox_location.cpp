#include "platform/home.h"
#include "setup/browser_extension_setup.h"
#include "setup/internal/layout.h"

namespace ovra {

std::filesystem::path BrowserExtensionSetup::mailboxURL(std::string_view bundleID,
                                                        std::optional<std::filesystem::path> library) {
  const auto& layout = setup::buildLayout();
  if (!library) {
    // Without any home the mailbox lands below the root, where nothing can be stored: the
    // exchange then fails loudly instead of writing into whatever the current directory is.
    library = platform::processHomeDirectory().value_or(std::filesystem::path("/")) / layout.mailboxBase;
  }
  return setup::mailboxDirectory(layout, bundleID, *library);
}

}  // namespace ovra
