// libFuzzer target: each input is an animation drawn from its bytes and written into memory;
// a wrong refusal or stream found by the check aborts, leaving the input as an artifact.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/write_animation_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const std::string why = checkWriteAnimation({data, size}); !why.empty()) {
        std::fprintf(stderr, "fuzz_write_animation: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
