// Ordered, owning array of heap elements with a fixed growth step.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace core {

template <class T>
class ptr_array {
 public:
  // Result of an add or insert that could not be done.
  static constexpr int failed = INT_MAX;  // 2147483647

  explicit ptr_array(int step) : step_(step > 0 ? step : 1) { reserve_to(step_); }
  ptr_array(const ptr_array&) = delete;
  ptr_array& operator=(const ptr_array&) = delete;

  // The array takes ownership on success; on failure ELEM keeps the element.
  int add(std::unique_ptr<T>&& elem) { return insert(count(), std::move(elem)); }

  int insert(int pos, std::unique_ptr<T>&& elem) {
    if (pos < 0 || pos > count() || !elem) return failed;
    if (count() == capacity_ && !reserve_to(capacity_ + step_)) return failed;
    items_.insert(items_.begin() + pos, std::move(elem));
    return pos;
  }

  // Destroys the element at POS and closes the gap; outside the array: nothing.
  void remove(int pos) {
    if (pos >= 0 && pos < count()) items_.erase(items_.begin() + pos);
  }

  // Hands the element at POS to the caller and closes the gap.
  std::unique_ptr<T> take(int pos) {
    if (pos < 0 || pos >= count()) return nullptr;
    std::unique_ptr<T> p = std::move(items_[static_cast<std::size_t>(pos)]);
    items_.erase(items_.begin() + pos);
    return p;
  }

  T* at(int pos) const {
    return pos >= 0 && pos < count() ? items_[static_cast<std::size_t>(pos)].get() : nullptr;
  }
  T* operator[](int pos) const { return at(pos); }

  int count() const { return static_cast<int>(items_.size()); }
  int capacity() const { return capacity_; }
  int step() const { return step_; }
  void clear() { items_.clear(); }

 private:
  // The capacity grows by the step; the storage below it grows
  // geometrically, so that a long list is not copied at every step.
  bool reserve_to(int cap) {
    try {
      if (static_cast<std::size_t>(cap) > items_.capacity())
        items_.reserve(std::max(static_cast<std::size_t>(cap), 2 * items_.capacity()));
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
    capacity_ = cap;
    return true;
  }

  std::vector<std::unique_ptr<T>> items_;
  int step_;
  int capacity_ = 0;
};

}  // namespace core
