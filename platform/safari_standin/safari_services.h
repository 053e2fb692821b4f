#pragma once

// The keys under which Safari puts a web extension's message and the sending profile into the
// user-info dictionary of a request item.  Their values are ours (the platform does not give
// them here); README.md names them, as the request lines of OvraSafariExtension use them.

#include <string_view>

namespace ovra::platform {

// The message that the extension's script sent, as a JSON-compatible object.
inline constexpr std::string_view SFExtensionMessageKey = "message";
// The identifier of the Safari profile that sent the message, a UUID object.
inline constexpr std::string_view SFExtensionProfileKey = "profile";

}  // namespace ovra::platform
