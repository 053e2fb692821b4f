#pragma once

// The two ways JSON work fails.  Readers throw DecodingError when a text is not JSON or not of
// the expected form; writers throw EncodingError for a value that JSON cannot carry (a number
// that is NaN or infinite).

#include <stdexcept>

namespace ovra::json {

class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace ovra::json
