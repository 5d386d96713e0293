// The optimised stream on its way to the caller's sink: the stream's first blocks as a Writer
// writes them, then each frame's bytes as the meter's Writer wrote them when it measured the
// frame, given the disposal method chosen for it, then the trailer. Bytes go through a buffer
// of 4,096 bytes flushed after every frame, as a Writer's do, so the sink sees what a Writer
// writing those frames would give it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sinuette/sink.h"
#include "sinuette/status.h"
#include "sinuette/writer.h"

namespace sinuette::gif {

class StreamOut {
  public:
    // Puts the stream's first blocks for screen (its global table and comment included) in
    // the buffer; the screen is one a Writer takes.
    Status start(ByteSink sink, const Screen& screen);
    // Writes a frame measured without a disposal method (Disposal::unspecified), with disposal
    // d (unspecified: left in place, written as doNotDispose): the disposal field of its graphic
    // control extension set, or an extension of its own added where it had none and the frame
    // is cleared or restored, or follows one that was; then flushes. A failed write is returned,
    // and every later call returns it and writes nothing.
    Status putFrame(Bytes measured, Disposal d);
    // The trailer, flushed.
    Status finish();
    // Whether a frame written so far is cleared or restored after it: then every frame after
    // it has a graphic control extension, one of its own if it had none.
    bool restored() const { return restored_; }

  private:
    void put(Bytes b);
    void put(std::uint8_t b) { put(Bytes(&b, 1)); }
    Status flush();

    ByteSink sink_;
    std::array<std::uint8_t, 4096> buffer_{};
    std::size_t used_ = 0;
    Status status_;
    bool restored_ = false;  // whether a frame written so far is cleared or restored after it
};

}  // namespace sinuette::gif
