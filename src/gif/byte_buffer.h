// Bytes in memory, for a frame's blocks made ahead of their turn. Room is reserved before the
// bytes come, so that a failed allocation is a value, never an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "sinuette/sink.h"

namespace sinuette::gif {

class ByteBuffer {
  public:
    // Room for n bytes in all; false, keeping what is there, when it cannot be had.
    bool reserve(std::size_t n) {
        if (n <= capacity_) return true;
        std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[n]);
        if (!grown) return false;
        if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = n;
        return true;
    }
    bool append(Bytes bytes) {
        if (bytes.size() > capacity_ - size_ && !reserve(size_ + bytes.size())) return false;
        if (!bytes.empty()) std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
        return true;
    }
    void clear() { size_ = 0; }
    // Gives the memory back, as when a frame much larger than the rest has been written.
    void release() {
        data_.reset();
        size_ = capacity_ = 0;
    }
    Bytes bytes() const { return Bytes(data_.get(), size_); }

  private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace sinuette::gif
