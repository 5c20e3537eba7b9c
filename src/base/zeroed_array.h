// ZeroedArray: the zero-filled, optionally aligned, counted array behind every run-time table,
// buffer and text. Memory comes zero-filled from the allocator (untouched pages of large model
// tables then cost nothing) and every block is counted in the process-wide memory counters.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/fatal.h"
#include "base/memory_accounting.h"
#include "base/zeroed_memory.h"

namespace zarvo {

// Alignment is 0 for plain arrays, otherwise 16 or 64. An aligned array reserves Alignment
// extra bytes so that data can start strictly after block at the next multiple of Alignment.
template <typename T, int Alignment = 0>
class ZeroedArray {
    static_assert(Alignment == 0 || Alignment == 16 || Alignment == 64, "unsupported alignment");
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied bytewise");

public:
    ZeroedArray() = default;
    explicit ZeroedArray(int32_t n) { allocate(n); }
    ~ZeroedArray() { release(); }

    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;
    ZeroedArray(ZeroedArray&& other) noexcept { take(other); }
    ZeroedArray& operator=(ZeroedArray&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }

    int32_t size() const { return count_; }
    int32_t capacity() const { return capacity_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

    // Shrinking, or growing within the capacity, only moves count: the block and the elements
    // beyond count keep their contents.
    void resize(int32_t n) {
        if (n <= capacity_) {
            count_ = n;
            return;
        }
        ZeroedArray grown(n);
        if (count_ > 0) std::memcpy(grown.data_, data_, sizeof(T) * static_cast<size_t>(count_));
        *this = std::move(grown);
    }

    void push_back(const T& x) {
        if (count_ == capacity_) {
            // Doubling, except where the 32-bit count would overflow: there it stops at the
            // largest count, and beyond that nothing more fits.
            if (count_ == INT32_MAX) fatal("Out of memory");
            const int32_t before = count_;
            resize(count_ == 0 ? 1 : count_ > INT32_MAX / 2 ? INT32_MAX : 2 * count_);
            count_ = before;
        }
        data_[count_++] = x;
    }

private:
    static int64_t block_bytes(int32_t n) {
        return static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(T)) + Alignment;
    }

    void allocate(int32_t n) {
        if (n <= 0) return;
        const int64_t bytes = block_bytes(n);
        count_allocation(bytes);
        block_ = allocate_zeroed(static_cast<size_t>(bytes), Alignment);
        if (block_ == nullptr) fatal("Out of memory");
        count_ = capacity_ = n;
        if constexpr (Alignment == 0) {
            data_ = static_cast<T*>(block_);
        } else {
            const uintptr_t start = reinterpret_cast<uintptr_t>(block_);
            data_ = reinterpret_cast<T*>((start & ~static_cast<uintptr_t>(Alignment - 1)) + Alignment);
        }
    }

    void release() {
        if (block_ != nullptr) {
            release_zeroed(block_, static_cast<size_t>(block_bytes(capacity_)));
            count_release(block_bytes(capacity_));
        }
        block_ = nullptr;
        data_ = nullptr;
        count_ = capacity_ = 0;
    }

    void take(ZeroedArray& other) {
        count_ = std::exchange(other.count_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        block_ = std::exchange(other.block_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
    }

    int32_t count_ = 0;
    int32_t capacity_ = 0;
    void* block_ = nullptr;
    T* data_ = nullptr;
};

}  // namespace zarvo
