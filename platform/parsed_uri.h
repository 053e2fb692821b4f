#pragma once

// One parse of a URI reference by uriparser, freed when the holder goes.

#include <uriparser/Uri.h>

namespace ovra::platform {

class ParsedURI {
 public:
  // Parses the whole text [first, afterLast); the text must outlive the holder, since the
  // parts of the result point into it.
  ParsedURI(const char* first, const char* afterLast) {
    const char* errorPos = nullptr;
    ok_ = uriParseSingleUriExA(&uri_, first, afterLast, &errorPos) == URI_SUCCESS;
  }
  ~ParsedURI() {
    if (ok_) uriFreeUriMembersA(&uri_);
  }
  ParsedURI(const ParsedURI&) = delete;
  ParsedURI& operator=(const ParsedURI&) = delete;

  // Whether the text is one URI reference; uri() means nothing otherwise.
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const UriUriA& uri() const { return uri_; }

 private:
  UriUriA uri_{};
  bool ok_ = false;
};

}  // namespace ovra::platform
