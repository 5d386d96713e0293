/// \file
/// sinuette's headers are C++20: they take views of pixels and colours as std::span. Included
/// first by every public header, so that an older language gives this one error, not a page of
/// errors about std::span.
#pragma once

#if !defined(__cplusplus) || \
    (__cplusplus < 202002L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 202002L))
#error \
    "sinuette's headers need C++20 or later: compile with -std=c++20 (CMake: sinuette::gif carries it)"
#endif
