#include "optimise/stream_out.h"

#include <algorithm>
#include <utility>

namespace sinuette::gif {

namespace {

constexpr std::uint8_t extensionIntroducer = 0x21;
constexpr std::uint8_t commentLabel = 0xFE;
constexpr std::uint8_t graphicControlLabel = 0xF9;
constexpr std::uint8_t trailer = 0x3B;

// Where a frame's graphic control extension is, or would be: after its comment, if any, the
// first block a Writer writes for a frame.
std::size_t controlAt(Bytes b) {
    std::size_t p = 0;
    if (b.size() >= 2 && b[0] == extensionIntroducer && b[1] == commentLabel) {
        p = 2;
        while (p < b.size() && b[p] != 0)
            p += 1 + std::size_t{b[p]};
        ++p;  // the block terminator
    }
    return std::min(p, b.size());
}

}  // namespace

Status StreamOut::start(ByteSink sink, const Screen& screen) {
    sink_ = std::move(sink);
    // A Writer's stream without frames is the stream's first blocks and the trailer: the
    // trailer, the last byte put, is still in the buffer, and is taken back.
    Writer first(
        [this](Bytes b) {
            put(b);
            return status_;
        },
        screen);
    if (const Status st = first.status(); !st.ok()) return st;
    if (const Status st = first.finish(); !st.ok()) return status_.ok() ? st : status_;
    if (used_ > 0 && buffer_[used_ - 1] == trailer) --used_;
    return status_;
}

Status StreamOut::putFrame(Bytes measured, Disposal d) {
    if (!status_.ok()) return status_;
    // A frame left in place says so (doNotDispose) rather than saying nothing (unspecified):
    // the same to the format, but some decoders keep the last disposal method they read for
    // every frame whose extension leaves the field 0 or that has no extension, and would
    // restore after each frame that follows one that restores. So a frame left in place sets
    // the field where it has an extension, and gets one of its own only after such a frame.
    if (d == Disposal::unspecified) d = Disposal::doNotDispose;
    const std::size_t at = controlAt(measured);
    const auto field = static_cast<std::uint8_t>(static_cast<int>(d) << 2);
    const bool hasControl = at + 3 < measured.size() && measured[at] == extensionIntroducer &&
                            measured[at + 1] == graphicControlLabel;
    if (hasControl) {
        // Measured without a disposal method: its disposal field is 0.
        put(measured.first(at + 3));
        put(static_cast<std::uint8_t>(measured[at + 3] | field));
        put(measured.subspan(at + 4));
    } else if (d != Disposal::doNotDispose || restored_) {
        // No delay and no transparent index: the extension says only the disposal.
        const std::array<std::uint8_t, 8> control{
            extensionIntroducer, graphicControlLabel, 4, field, 0, 0, 0, 0};
        put(measured.first(at));
        put(control);
        put(measured.subspan(at));
    } else {
        put(measured);
    }
    if (d == Disposal::restoreBackground || d == Disposal::restorePrevious) restored_ = true;
    return flush();
}

Status StreamOut::finish() {
    if (!status_.ok()) return status_;
    put(trailer);
    return flush();
}

void StreamOut::put(Bytes b) {
    while (!b.empty() && status_.ok()) {
        if (used_ == buffer_.size()) flush();
        const std::size_t n = std::min(b.size(), buffer_.size() - used_);
        std::copy_n(b.data(), n, buffer_.data() + used_);
        used_ += n;
        b = b.subspan(n);
    }
}

Status StreamOut::flush() {
    if (status_.ok() && used_ > 0) {
        // A sink must not throw; one that does stops the stream as a failed write would.
        try {
            status_ = sink_(Bytes(buffer_.data(), used_));
        } catch (...) {
            status_ = Status{Failure::sinkThrew};
        }
    }
    used_ = 0;
    return status_;
}

}  // namespace sinuette::gif
