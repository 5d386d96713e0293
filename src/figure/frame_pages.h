// The memory of the frames' pixels: where the heap places it and how its pages are faulted in.
#pragma once

#include <cstddef>
#include <vector>

#include "sinuette/frame.h"

namespace sinuette {

// Reserves size bytes of pixels in every frame, in order, and faults their pages in before
// anything is written to them. Where the C library's heap and the kernel allow it, the frames
// are first steered onto one 2 MiB huge page and the pages after it. The frames' contents stay
// as they were (empty); only where their memory lies and how soon it is present change. May
// throw std::bad_alloc, from the frames' own reserves only.
void reservePixels(std::vector<gif::Frame>& frames, std::size_t size);

}  // namespace sinuette
