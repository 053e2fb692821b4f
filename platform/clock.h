#pragma once

#include <atomic>

#include "platform/export.h"

namespace ovra::platform {

// A point in time as seconds since 2001-01-01 00:00:00 UTC (the reference date of every
// mailbox record).  Earlier times are negative.
using Date = double;

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
inline constexpr double kUnixToReferenceDate = 978307200.0;

class OVRA_EXPORT Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual Date now() const = 0;
};

// The wall clock of the process (or the clock a test installed).
[[nodiscard]] OVRA_EXPORT const Clock& clock();
[[nodiscard]] inline Date now() { return clock().now(); }

// Installs `clock` for the whole process; nullptr restores the system clock.  The clock must
// outlive its installation.  Meant for tests and benchmarks only.
OVRA_EXPORT void setClock(const Clock* clock);

// A clock that only moves when told to; safe to read from any thread.
class OVRA_EXPORT ManualClock final : public Clock {
 public:
  explicit ManualClock(Date start = 725760000.0) : now_(start) {}
  [[nodiscard]] Date now() const override { return now_.load(std::memory_order_acquire); }
  void set(Date date) { now_.store(date, std::memory_order_release); }
  void advance(double seconds) { set(now() + seconds); }

 private:
  std::atomic<Date> now_;
};

// Installs a clock for the lifetime of the object (tests).
class OVRA_EXPORT ScopedClock {
 public:
  explicit ScopedClock(const Clock& clock) { setClock(&clock); }
  ~ScopedClock() { setClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace ovra::platform
