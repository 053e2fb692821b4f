#pragma once

// A set of browser tab numbers in one array of slots, for the exchange's seen, open and closed
// ids: it tests every reported and every stored tab against them, and a set that allocates a
// node per number spent more on memory than on the tests.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovra::bridge::internal {

class TabNumberSet {
 public:
  // Room for `expected` numbers without growing; more are still taken.
  explicit TabNumberSet(std::size_t expected = 0) { reserveSlots(expected); }

  // True when `number` was not in the set yet.
  bool insert(std::int64_t number) {
    if (2 * (size_ + 1) > slots_.size()) reserveSlots(2 * (size_ + 1));
    Slot& slot = slots_[indexOf(number)];
    if (slot.used) return false;
    slot = {number, true};
    ++size_;
    return true;
  }

  [[nodiscard]] bool contains(std::int64_t number) const { return !slots_.empty() && slots_[indexOf(number)].used; }

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

 private:
  struct Slot {
    std::int64_t number = 0;
    bool used = false;
  };

  // The slot that holds `number`, or the free one where it would go.  At least half the slots
  // stay free, so the probing ends.
  [[nodiscard]] std::size_t indexOf(std::int64_t number) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = (static_cast<std::uint64_t>(number) * 0x9E3779B97F4A7C15ULL) >> 40;; ++at) {
      const Slot& slot = slots_[at & mask];
      if (!slot.used || slot.number == number) return at & mask;
    }
  }

  // At least twice `count` slots, a power of two, with what the set holds moved over.
  void reserveSlots(std::size_t count) {
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    if (size <= slots_.size()) return;
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.used) slots_[indexOf(slot.number)] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace ovra::bridge::internal
