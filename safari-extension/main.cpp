/*
 * Starts the extension through extensionMain, with a factory that makes a new
 * SafariWebExtensionHandler.
 */
#include <memory>

#include "platform/safari_standin/extension_main.h"
#include "safari-extension/safari_web_extension_handler.h"

int main(int argc, char** argv) {
  return ovra::platform::extensionMain(argc, argv, [] { return std::make_unique<ovra::SafariWebExtensionHandler>(); });
}
