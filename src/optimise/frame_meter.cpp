/*
 * Encodes each frame through one long-lived Writer whose sink adds up block lengths and, while
 * keep_ is set, copies the blocks to the caller's buffer. start must succeed before measure: it
 * spends the stream's opening blocks on a one-pixel frame, so that the growth of count_ across a
 * later add is that frame's alone.
 */
#include "optimise/frame_meter.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

namespace sinuette::gif {

bool FrameBytes::reserve(std::size_t n) {
    if (n <= capacity_) return true;
    std::unique_ptr<std::uint8_t[]> more(new (std::nothrow) std::uint8_t[n]);
    if (!more) return false;
    std::copy_n(data_.get(), size_, more.get());
    data_ = std::move(more);
    capacity_ = n;
    return true;
}

// With 900 of 1000 bytes used, a block of 200 asks for max(1100, 1500) = 1500.
void FrameBytes::append(Bytes b) {
    // After a failed append, later blocks are dropped until clear(), so what is held stays a
    // prefix without a gap.
    if (!whole_) return;
    // Grows by half again at least, so that a long comment is not copied at every block.
    if (size_ + b.size() > capacity_ &&
        !reserve(std::max(size_ + b.size(), capacity_ + capacity_ / 2))) {
        whole_ = false;
        return;
    }
    std::copy(b.begin(), b.end(), data_.get() + size_);
    size_ += b.size();
}

void FrameBytes::swap(FrameBytes& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(whole_, other.whole_);
}

Status FrameMeter::start(const Screen& screen, Compression compression) {
    count_ = 0;
    keep_ = nullptr;
    writer_.emplace(
        [this](Bytes b) {
            count_ += b.size();
            if (keep_) keep_->append(b);
            return Status{};
        },
        screen, WriterOptions{.compression = compression});
    if (const Status st = writer_->status(); !st.ok()) return st;
    // The stream's first blocks go out with the first frame: one pixel of a table of its own.
    static constexpr std::array<Color, 2> black{};
    static constexpr std::uint8_t pixel = 0;
    FrameView first;
    first.bounds = {0, 0, 1, 1};
    first.pixels = std::span(&pixel, 1);
    first.stride = 1;
    first.palette = black;
    return writer_->add(first);
}

Status FrameMeter::measure(const FrameView& frame, std::size_t& bytes, FrameBytes* keep) {
    if (!writer_) return Status{Failure::memory};
    const std::size_t before = count_;
    if (keep) keep->clear();
    keep_ = keep;
    const Status st = writer_->add(frame);
    // Reset even when add refuses the frame, so that the sink keeps no pointer to the caller's
    // buffer between calls.
    keep_ = nullptr;
    bytes = count_ - before;
    return st;
}

}  // namespace sinuette::gif
