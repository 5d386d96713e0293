// The bytes the benchmark program holds from operator new, now and at most since the last
// reset: the memory the writer takes for its tables, buffers and threads' work.
#pragma once

#include <cstddef>

std::size_t heapNow();
std::size_t heapPeak();
void resetHeapPeak();  // from now on the peak counts from what is held now
