#pragma once

namespace ovra::platform {

// While one exists, an interrupt (SIGINT) or termination request (SIGTERM) no longer ends the
// process: it is noted, and arrivedWithin() reports it.  Lets a long-running command stop
// between two units of work instead of in the middle of one.  One at a time per process;
// destroying it puts back the handlers it found.
class StopSignals {
 public:
  // Throws std::system_error when the handlers cannot be installed.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits up to `seconds` (0 only looks) for a stop request.  True when one has arrived since
  // construction or the last true answer.
  [[nodiscard]] bool arrivedWithin(double seconds);

  // A descriptor that turns readable when a stop request arrives, for a loop that waits on
  // several things at once (poll); arrivedWithin(0) then takes the request.
  [[nodiscard]] int waitHandle() const;
};

}  // namespace ovra::platform
