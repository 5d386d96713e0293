#include "gif/buffered_writer.h"

#include <algorithm>

namespace sinuette::gif {

void BufferedWriter::put(Bytes bytes) {
    while (!bytes.empty()) {
        if (used_ == capacity) flush();
        const std::size_t n = std::min(bytes.size(), capacity - used_);
        std::copy_n(bytes.data(), n, buffer_.data() + used_);
        used_ += n;
        bytes = bytes.subspan(n);
    }
}

Status BufferedWriter::flush() {
    if (status_.ok() && used_ > 0) {
        ++flushes_;
        // A sink must not throw; one that does stops the stream as a failed write would,
        // rather than unwinding through the encoder.
        try {
            status_ = sink_(Bytes(buffer_.data(), used_));
        } catch (...) {
            status_ = Status{Failure::sinkThrew};
        }
    }
    used_ = 0;  // after a failure the bytes are dropped: nothing more may be written
    return status_;
}

}  // namespace sinuette::gif
