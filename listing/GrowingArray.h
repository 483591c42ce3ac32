#pragma once
// An array of plain values that grows by realloc: past a few hundred kilobytes the C library moves a
// block's pages instead of copying them, so a large listing's table is written once, not once more at
// every doubling.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace ferrowyn {

template <typename T>
class TGrowingArray {
  static_assert(std::is_trivially_copyable_v<T>);

public:
  TGrowingArray() = default;
  TGrowingArray(const TGrowingArray& other) { Append(other.data_, other.size_); }
  TGrowingArray(TGrowingArray&& other) noexcept { Swap(other); }
  TGrowingArray& operator=(TGrowingArray other) noexcept {
    Swap(other);
    return *this;
  }
  ~TGrowingArray() { std::free(data_); }

  void Swap(TGrowingArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  size_t Size() const { return size_; }
  const T* Data() const { return data_; }
  T& operator[](size_t at) { return data_[at]; }
  const T& operator[](size_t at) const { return data_[at]; }

  // Room for Count values in all; raises std::bad_alloc (the array unchanged) when there is none.
  void Reserve(size_t count) {
    if (count <= capacity_) return;
    void* grown = std::realloc(data_, count * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = count;
  }
  // Appends Count values, which must not lie in this array.
  void Append(const T* values, size_t count) {
    if (count > capacity_ - size_) Reserve(std::max({size_ + count, capacity_ * 2, size_t{16}}));
    if (count > 0) std::memcpy(data_ + size_, values, count * sizeof(T));
    size_ += count;
  }
  void PushBack(T value) { Append(&value, 1); }
  void PopBack() { --size_; }
  // Empties the array and keeps its room.
  void Clear() { size_ = 0; }
  // Empties the array and gives its room back.
  void Release() { TGrowingArray().Swap(*this); }

private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

} // namespace ferrowyn
