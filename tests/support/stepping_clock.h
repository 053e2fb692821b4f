#pragma once

#include "platform/clock.h"

namespace ovra::testing {

// A clock that moves one second further on every reading, so that a wait measured by it runs
// out after a number of looks, however fast or slow the machine.  Optionally set back by
// `setBack` seconds at reading number `setBackAtReading`.  For one thread.
class SteppingClock final : public platform::Clock {
 public:
  explicit SteppingClock(platform::Date start, int setBackAtReading = 0, double setBack = 0)
      : next_(start), setBackAt_(setBackAtReading), setBack_(setBack) {}
  [[nodiscard]] platform::Date now() const override {
    if (++readings_ == setBackAt_) next_ -= setBack_;
    const platform::Date current = next_;
    next_ += 1;
    return current;
  }
  [[nodiscard]] int readings() const { return readings_; }

 private:
  mutable platform::Date next_;
  mutable int readings_ = 0;
  int setBackAt_;
  double setBack_;
};

}  // namespace ovra::testing
