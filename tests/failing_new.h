// A global operator new that fails on demand, for the tests of exhausted memory: linked into a
// test binary (tests/failing_new.cpp), it replaces every form of operator new and delete, and
// calloc.
#pragma once

namespace failing_new {

// From now on, counting from 0, the allocation numbered first fails, and every later one too
// when andAfter is set; first < 0 fails none and only counts.
void arm(long first, bool andAfter = false);
// Stops failing allocations; returns how many were asked for since arm.
long disarm();

}  // namespace failing_new
