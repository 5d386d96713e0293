// How many bytes a frame takes in a stream, measured by writing it: a Writer on a sink that
// only counts, so that the length of a candidate's image data is the encoder's own, exactly.
// The bytes themselves may be kept, so that the candidate chosen is written without being
// encoded again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "sinuette/writer.h"

namespace sinuette::gif {

// A frame's bytes as the Writer wrote them, in memory of its own that only grows.
class FrameBytes {
  public:
    // Room for n bytes, kept from then on; false without the memory.
    bool reserve(std::size_t n);
    void clear() { size_ = 0, whole_ = true; }
    // Appends b, or marks the bytes as not whole where there is no memory for them.
    void append(Bytes b);
    bool whole() const { return whole_; }  // every byte appended is held
    Bytes bytes() const { return Bytes(data_.get(), size_); }
    // Sets the byte at (one of those held).
    void set(std::size_t at, std::uint8_t b) {
        if (at < size_) data_[at] = b;
    }
    void swap(FrameBytes& other) noexcept;

  private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool whole_ = true;
};

class FrameMeter {
  public:
    FrameMeter() = default;
    FrameMeter(const FrameMeter&) = delete;
    FrameMeter& operator=(const FrameMeter&) = delete;

    // A writer for frames on screen, encoding their image data in the compression given,
    // whose own blocks are counted out before any frame.
    Status start(const Screen& screen, Compression compression);
    // The bytes frame takes, its extensions, descriptor and colour table included; or the
    // writer's refusal. With keep, the bytes themselves are put there (keep->whole() says
    // whether they all fitted).
    Status measure(const FrameView& frame, std::size_t& bytes, FrameBytes* keep = nullptr);

  private:
    std::size_t count_ = 0;
    FrameBytes* keep_ = nullptr;
    std::optional<Writer> writer_;
};

}  // namespace sinuette::gif
