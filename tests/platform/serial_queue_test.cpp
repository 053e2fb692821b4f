/*
 * Checks SerialQueue's guarantees. Items passed to async run one at a time, in submission order,
 * on a thread other than the caller's. waitUntilIdle blocks until earlier work has run, and
 * returns at once when nothing is queued. The destructor runs what is still queued, and an item
 * that throws does not stop later ones.
 */
#include "platform/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

namespace ovra::platform {
namespace {

TEST(SerialQueueTest, RunsItemsInOrderOneAtATimeOnItsOwnThread) {
  SerialQueue queue("com.ovra.test");
  EXPECT_EQ(queue.label(), "com.ovra.test");
  std::vector<int> order;  // touched only on the queue, read after waitUntilIdle
  std::atomic<int> inside{0};
  bool overlapped = false;
  bool onCallerThread = false;
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < 1000; ++i) {
    queue.async([&, i] {
      // fetch_add returns the count from before this item entered, so any value other than zero
      // means two items ran at once.
      if (inside.fetch_add(1) != 0) overlapped = true;
      if (std::this_thread::get_id() == caller) onCallerThread = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  queue.waitUntilIdle();
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(onCallerThread);
}

TEST(SerialQueueTest, WaitUntilIdleWithNothingQueuedReturns) {
  SerialQueue queue("idle");
  queue.waitUntilIdle();
  queue.async([] {});
  queue.waitUntilIdle();
  queue.waitUntilIdle();
}

TEST(SerialQueueTest, WaitUntilIdleCoversItemsQueuedByEarlierItems) {
  SerialQueue queue("nested");
  std::vector<int> order;
  queue.async([&] {
    order.push_back(1);
    queue.async([&] { order.push_back(3); });
  });
  queue.async([&] { order.push_back(2); });
  queue.waitUntilIdle();
  queue.waitUntilIdle();  // the item queued from inside was submitted before this call
  // Item 3 is queued from inside item 1, after item 2 was already queued, hence the order 1, 2, 3.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueueTest, DestructorRunsWhatIsStillQueued) {
  std::atomic<int> ran{0};
  std::promise<void> release;
  {
    SerialQueue queue("drain");
    auto gate = release.get_future().share();
    // The gate holds the first item until all 100 others are queued, so the queue still holds work
    // when it goes out of scope. 101 counts the gated item plus the 100.
    queue.async([gate, &ran] {
      gate.wait();
      ++ran;
    });
    for (int i = 0; i < 100; ++i) queue.async([&ran] { ++ran; });
    release.set_value();
  }
  EXPECT_EQ(ran.load(), 101);
}

TEST(SerialQueueTest, AnItemThatThrowsDoesNotStopTheQueue) {
  SerialQueue queue("throws");
  int after = 0;
  queue.async([] { throw std::runtime_error("disk full"); });
  // Throwing a type that is not a std::exception shows the queue must catch anything, not only
  // exceptions.
  queue.async([] { throw 42; });
  queue.async([&] { ++after; });
  queue.waitUntilIdle();
  EXPECT_EQ(after, 1);
}

TEST(SerialQueueTest, AQueueThatNeverRanIsDestroyedCleanly) {
  SerialQueue queue("unused");  // nothing to check beyond a clean destruction
}

}  // namespace
}  // namespace ovra::platform
