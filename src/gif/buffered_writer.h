// A 4,096-byte buffer in front of a byte sink. The first failure sticks: after it, nothing more
// reaches the sink and every later call reports that failure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sinuette/sink.h"

namespace sinuette::gif {

class BufferedWriter {
  public:
    static constexpr std::size_t capacity = 4096;

    explicit BufferedWriter(const ByteSink& sink) : sink_(sink) {}

    void put(std::uint8_t byte) {
        if (used_ == capacity) flush();
        buffer_[used_++] = byte;
    }

    // A 16-bit field, least significant byte first, as every GIF field is.
    void putLittleEndian16(std::uint16_t value) {
        put(static_cast<std::uint8_t>(value & 0xFF));
        put(static_cast<std::uint8_t>(value >> 8));
    }

    void put(Bytes bytes);

    // A block's few bytes made whole beforehand: copied at once where they fit, which they do
    // but at the buffer's end, instead of a byte at a time each checked for room.
    template <std::size_t N>
    void put(const std::array<std::uint8_t, N>& bytes) {
        if (N <= capacity - used_) {
            std::memcpy(buffer_.data() + used_, bytes.data(), N);
            used_ += N;
        } else {
            put(Bytes(bytes.data(), N));
        }
    }

    // Hands the buffered bytes to the sink.
    Status flush();

    const Status& status() const { return status_; }

    // Bytes put since a mark can be taken back as long as none of them went to the sink: a
    // frame refused after its first blocks were put leaves nothing of itself.
    struct Mark {
        std::size_t flushes;
        std::size_t used;
    };
    Mark mark() const { return Mark{flushes_, used_}; }
    // Drops the bytes put since m; false, dropping nothing, when some of them are flushed.
    bool rollback(Mark m) {
        if (m.flushes != flushes_ || m.used > used_) return false;
        used_ = m.used;
        return true;
    }
    // Bytes that can still be put before the buffer goes to the sink.
    std::size_t room() const { return capacity - used_; }

  private:
    const ByteSink& sink_;
    std::array<std::uint8_t, capacity> buffer_;
    std::size_t used_ = 0;
    std::size_t flushes_ = 0;  // calls of the sink so far
    Status status_;
};

}  // namespace sinuette::gif
