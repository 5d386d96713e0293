// The memory of the frames' pixels and of the rendering's tables: where the heap places it and
// how its pages are faulted in.
#pragma once

#include <algorithm>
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

// Faults in, with one call, the pages of bytes from first that are not yet present; only where
// they are many, as one call costs a few microseconds even where they are present.
void faultIn(const void* first, std::size_t bytes);

// v.resize(n), its new elements' pages faulted in together before they are written: a fresh page
// faulted in by its first write costs about 2 us here, populated with its neighbours about
// 1.2 us. May throw std::bad_alloc.
template <typename T>
void resizeFaultedIn(std::vector<T>& v, std::size_t n) {
    v.reserve(n);
    faultIn(v.data() + v.size(), (n - std::min(n, v.size())) * sizeof(T));
    v.resize(n);
}

}  // namespace sinuette
