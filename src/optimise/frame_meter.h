// How many bytes a frame takes in a stream, measured by writing it: a Writer on a sink that
// only counts, so that the length of a candidate's image data is the encoder's own, exactly.
#pragma once

#include <cstddef>
#include <optional>

#include "sinuette/writer.h"

namespace sinuette::gif {

class FrameMeter {
  public:
    FrameMeter() = default;
    FrameMeter(const FrameMeter&) = delete;
    FrameMeter& operator=(const FrameMeter&) = delete;

    // A writer for frames on screen, whose own blocks are counted out before any frame.
    Status start(const Screen& screen);
    // The bytes frame takes, its extensions, descriptor and colour table included; or the
    // writer's refusal.
    Status measure(const FrameView& frame, std::size_t& bytes);

  private:
    std::size_t count_ = 0;
    std::optional<Writer> writer_;
};

}  // namespace sinuette::gif
