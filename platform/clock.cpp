/*
 * Supplies the process clock: the system wall clock in seconds since the reference date, unless a
 * test installed another clock through setClock.
 */
#include "platform/clock.h"

#include <time.h>

namespace ovra::platform {
namespace {

class SystemClock final : public Clock {
 public:
  [[nodiscard]] Date now() const override {
    timespec ts{};
    // CLOCK_REALTIME cannot fail with a valid timespec pointer.
    clock_gettime(CLOCK_REALTIME, &ts);
    // Example: tv_sec 978307201 and tv_nsec 500000000 give 1.5 seconds after the reference date.
    return static_cast<double>(ts.tv_sec) - kUnixToReferenceDate + static_cast<double>(ts.tv_nsec) / 1e9;
  }
};

const SystemClock kSystemClock;
std::atomic<const Clock*> installedClock{nullptr};

}  // namespace

const Clock& clock() {
  const Clock* installed = installedClock.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : kSystemClock;
}

void setClock(const Clock* clock) { installedClock.store(clock, std::memory_order_release); }

}  // namespace ovra::platform
