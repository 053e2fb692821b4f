#pragma once

// The stand-in of the platform's app-extension main routine: instead of receiving requests
// from Safari, it serves request lines from standard input (see extension_request_line.h) and
// writes one reply line per request to standard output, which carries nothing else.

#include <functional>
#include <memory>

#include "platform/safari_standin/extension_context.h"

namespace ovra::platform {

// Makes the principal object that handles one request.
using ExtensionPrincipalFactory = std::function<std::unique_ptr<ExtensionRequestHandling>()>;

// Serves request lines from `input` until its end, each with a new principal object, writing
// each reply line and a line feed to `output`.  A line longer than kMaximumRequestLineBytes is
// skipped and answered kOverlongRequestReply; a malformed one is answered
// kMalformedRequestReply.  Returns 0 at the end of the input, 1 when reading or writing fails.
[[nodiscard]] int serveExtensionRequests(int input, int output, const ExtensionPrincipalFactory& principal);

// The extension process's main routine: serves standard input to standard output and returns
// the exit status.  The arguments are accepted and not used.
[[nodiscard]] int extensionMain(int argc, char** argv, const ExtensionPrincipalFactory& principal);

}  // namespace ovra::platform
