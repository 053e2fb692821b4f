#include "platform/stop_signals.h"

#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

namespace ovra::platform {
namespace {

TEST(StopSignalsTest, EachStopSignalIsNotedOnceInsteadOfEndingTheProcess) {
  StopSignals stop;
  EXPECT_FALSE(stop.arrivedWithin(0));
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    ASSERT_EQ(::raise(signal), 0);
    ASSERT_EQ(::raise(signal), 0);
    // Already there: no wait happens, however long the caller would wait.
    EXPECT_TRUE(stop.arrivedWithin(1e300));
    EXPECT_FALSE(stop.arrivedWithin(0));
  }
}

// A loop that waits on its own descriptors too learns of the request from the wait handle.
TEST(StopSignalsTest, TheWaitHandleTurnsReadableOnARequest) {
  StopSignals stop;
  pollfd entry{.fd = stop.waitHandle(), .events = POLLIN, .revents = 0};
  EXPECT_EQ(::poll(&entry, 1, 0), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_EQ(::poll(&entry, 1, 0), 1);
  EXPECT_TRUE(stop.arrivedWithin(0));
  EXPECT_EQ(::poll(&entry, 1, 0), 0);
}

TEST(StopSignalsTest, PutsBackTheHandlersItFound) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &before), 0);
  {
    StopSignals stop;
    struct sigaction during {};
    ::sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(during.sa_handler, SIG_IGN);
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  // A second one works like the first.
  {
    StopSignals again;
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(again.arrivedWithin(0));
  }
  ::sigaction(SIGTERM, &before, nullptr);
}

}  // namespace
}  // namespace ovra::platform
