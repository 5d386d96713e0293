/*
 * Turns a QuantiseFailure into a fixed English phrase through one switch, keeping no state.
 */
#include <sinuette/quantise.h>

namespace sinuette::gif {

// Returns string literals, so the result is never null, outlives every caller and must not be
// freed.
const char* reason(QuantiseFailure failure) {
    switch (failure) {
        case QuantiseFailure::none: return "no failure";
        case QuantiseFailure::pictureSize: return "picture width or height outside 1..65535";
        case QuantiseFailure::noPixels: return "picture without pixels";
        case QuantiseFailure::strideTooShort: return "picture stride below 4 bytes per pixel";
        case QuantiseFailure::colourCount: return "colour count outside 2..256";
        // Both ends work: ColourCounter::add takes alpha below the threshold as transparent, so 0
        // drops no pixel and 256 drops even alpha 255.
        case QuantiseFailure::alphaThreshold: return "alpha threshold outside 0..256";
        case QuantiseFailure::noColours: return "no pixel counted";
        case QuantiseFailure::emptyPalette: return "palette without an opaque entry";
        case QuantiseFailure::paletteTooLarge: return "palette has more than 256 entries";
        case QuantiseFailure::indicesTooShort: return "indices too short for the picture";
        case QuantiseFailure::previousMismatch: return "previous frame does not match the picture";
        case QuantiseFailure::memory: return "out of memory";
    }
    // Catches values matching no case, such as a cast integer; without a default label, compilers
    // can warn of an enumerator left out.
    return "unknown failure";
}

}  // namespace sinuette::gif
