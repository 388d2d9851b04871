/*
 * Checks an array that owns heap elements handed over as unique_ptr: growth by a fixed step,
 * insertion by position, the answers for positions outside, and destruction. The ownership test
 * uses an element type that counts its live objects, so a leaked or doubly deleted element shows
 * up as a wrong number.
 */
#include "core/ptr_array.h"

#include <gtest/gtest.h>

#include <string>

using core::ptr_array;

namespace {

struct counted {
  static int alive;
  int v;
  explicit counted(int value) : v(value) { ++alive; }
  ~counted() { --alive; }
};
int counted::alive = 0;

}  // namespace

TEST(ptr_array, capacity_starts_at_the_step_and_grows_by_it) {
  ptr_array<int> a(3);
  EXPECT_EQ(a.capacity(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.add(std::make_unique<int>(i)), i);
  EXPECT_EQ(a.capacity(), 3);
  // All 3 slots are taken, so this add grows the capacity by the step to 3 + 3 = 6.
  EXPECT_EQ(a.add(std::make_unique<int>(3)), 3);
  EXPECT_EQ(a.capacity(), 6);
  ptr_array<int> one(1);
  for (int i = 0; i < 5; ++i) one.add(std::make_unique<int>(i));
  EXPECT_EQ(one.capacity(), 5);
}

TEST(ptr_array, insert_shifts_later_elements_and_returns_the_position) {
  ptr_array<std::string> a(2);
  a.add(std::make_unique<std::string>("a"));
  a.add(std::make_unique<std::string>("c"));
  EXPECT_EQ(a.insert(1, std::make_unique<std::string>("b")), 1);
  EXPECT_EQ(a.insert(0, std::make_unique<std::string>("0")), 0);
  // After two adds and two inserts the count is 4, so position 4 is just past the end and insert
  // appends.
  EXPECT_EQ(a.insert(4, std::make_unique<std::string>("end")), 4);
  std::string joined;
  for (int i = 0; i < a.count(); ++i) joined += *a[i];
  EXPECT_EQ(joined, "0abcend");
}

TEST(ptr_array, positions_outside_fail_and_leave_the_array_unchanged) {
  ptr_array<int> a(4);
  a.add(std::make_unique<int>(7));
  auto elem = std::make_unique<int>(9);
  EXPECT_EQ(a.insert(2, std::move(elem)), 2147483647);
  // std::move is only a cast: elem is emptied only if insert takes it, so the same pointer can be
  // offered twice.
  EXPECT_EQ(a.insert(-1, std::move(elem)), 2147483647);
  ASSERT_NE(elem, nullptr) << "a failed insert must leave the element with the caller";
  EXPECT_EQ(a.count(), 1);
  EXPECT_EQ(a.at(1), nullptr);
  EXPECT_EQ(a.at(-1), nullptr);
  a.remove(5);
  a.remove(-1);
  EXPECT_EQ(a.count(), 1);
  EXPECT_EQ(*a[0], 7);
}

TEST(ptr_array, owns_its_elements) {
  counted::alive = 0;
  {
    ptr_array<counted> a(2);
    for (int i = 0; i < 5; ++i) a.add(std::make_unique<counted>(i));
    EXPECT_EQ(counted::alive, 5);
    a.remove(1);
    EXPECT_EQ(counted::alive, 4);
    // Removing index 1 from 0 1 2 3 4 leaves 0 2 3 4.
    EXPECT_EQ(a[1]->v, 2);
    auto taken = a.take(0);
    EXPECT_EQ(taken->v, 0);
    EXPECT_EQ(a.count(), 3);
    EXPECT_EQ(counted::alive, 4);
    a.clear();
    // The one still alive is held by taken, outside the array.
    EXPECT_EQ(counted::alive, 1);
    a.add(std::make_unique<counted>(9));
  }
  EXPECT_EQ(counted::alive, 0);
}
