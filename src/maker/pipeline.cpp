#include "maker/pipeline.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <new>
#include <system_error>
#include <vector>

#include "maker/exact_colours.h"
#include "maker/first_pass.h"
#include "maker/palette_step.h"
#include "maker/png_reader.h"
#include "sinuette/optimise.h"

namespace sinuette::maker {

namespace {

std::string sizeText(const Picture& p) {
    return std::to_string(p.width) + " x " + std::to_string(p.height);
}

// Every frame shows on the same screen: its size is the first picture's.
Outcome checkSize(const Picture& picture, const Picture& first, const std::string& path,
                  const std::string& firstPath) {
    if (picture.width == first.width && picture.height == first.height) return std::nullopt;
    return Problem{path,
                   sizeText(picture) + " pixels, where " + firstPath + " has " + sizeText(first)};
}

// work() on a thread of its own, or on this one if none can be started.
template <class Work>
std::future<Outcome> ahead(Work work) {
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        std::promise<Outcome> done;
        done.set_value(work());
        return done.get_future();
    }
}

// The pictures the second pass decodes ahead, on threads of their own.
constexpr std::size_t maxAhead = 3;

// A failure of the writer: the output's, or the picture's it refused (a refused frame's
// number is the count of pictures before it).
Problem writerProblem(const gif::Status& status, const std::vector<std::string>& inputs,
                      const std::string& outName) {
    if (status.failure == gif::Failure::write)
        return Problem{outName, std::strerror(status.errnum)};
    const bool known = status.frame >= 0 && static_cast<std::size_t>(status.frame) < inputs.size();
    return Problem{known ? inputs[static_cast<std::size_t>(status.frame)] : outName,
                   gif::reason(status.failure)};
}

// The second pass's memory: two pictures and two frames of indices, in turn, and with more
// threads, pictures decoded ahead. While the writer encodes frame i from indices[i % 2], frame
// i + 1 is remapped into indices[(i + 1) % 2] on a thread of its own, reading frame i's
// picture and indices (which the writer only reads too); pictures i + 2 and on are decoded
// on threads of their own. Picture k is in slot k % slots: the caller's pictures[0] and [1],
// then more of this pass's.
struct SecondPass {
    const Options& options;
    PaletteStep& step;
    Dither dither;
    const Picture& first;
    Picture (&pictures)[2];
    std::vector<std::uint8_t> indices[2];
    std::vector<Picture> more;
    std::size_t slots = 2;
    // Of each picture decoded ahead, its decode. Declared after the memory it writes, so that
    // each is waited for before that memory goes.
    std::vector<std::future<Outcome>> decoded;

    Picture& slot(std::size_t k) {
        const std::size_t s = k % slots;
        return s < 2 ? pictures[s] : more[s - 2];
    }

    // Starts decoding picture k, if there is one, on a thread of its own; without the memory
    // to, prepare decodes it.
    void decodeAhead(std::size_t k) {
        if (k >= decoded.size()) return;
        try {
            decoded[k] = ahead([this, k] { return readPng(options.inputs[k].c_str(), slot(k)); });
        } catch (const std::bad_alloc&) {
        }
    }

    // Decodes (or waits for the decode of) and remaps picture k.
    Outcome prepare(std::size_t k) {
        const auto& inputs = options.inputs;
        Picture& picture = slot(k);
        // One picture or two are still where the first pass decoded them.
        if (inputs.size() > 2) {
            Outcome problem = k < decoded.size() && decoded[k].valid()
                                  ? decoded[k].get()
                                  : readPng(inputs[k].c_str(), picture);
            if (problem) return problem;
            if (auto mismatch = checkSize(picture, first, inputs[k], inputs[0])) return mismatch;
        }
        const Picture* previous = k > 0 ? &slot(k - 1) : nullptr;
        if (const char* reason =
                step.remap(picture, previous, indices[(k + 1) % 2], indices[k % 2], dither))
            return Problem{inputs[k], reason};
        return std::nullopt;
    }
};

// The second pass: decodes every picture again, remaps it and hands it to the writer.
Outcome writeFrames(SecondPass& pass, gif::OptimisingWriter& writer, const std::string& outName,
                    Progress& progress) {
    const auto& inputs = pass.options.inputs;
    // Decoding ahead takes the threads beyond the writer's and the remap's, up to maxAhead.
    const std::size_t lookahead =
        inputs.size() > 2
            ? std::min<std::size_t>(
                  static_cast<std::size_t>(std::max(pass.options.threadsChosen() - 2, 0)), maxAhead)
            : 0;
    try {
        for (auto& i : pass.indices)
            i.resize(pass.first.pixelCount());
        pass.slots = 2 + lookahead;
        pass.more.resize(lookahead);
        if (lookahead > 0) pass.decoded.resize(inputs.size());
    } catch (const std::bad_alloc&) {
        return memoryExhausted(inputs[0]);
    }
    for (std::size_t k = 1; k <= lookahead; ++k)
        pass.decodeAhead(k);
    const int transparent = pass.step.transparentIndex();
    if (auto problem = pass.prepare(0)) return problem;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Into the slot of picture i - 1, which the remap of picture i no longer reads.
        if (lookahead > 0) pass.decodeAhead(i + 1 + lookahead);
        std::future<Outcome> next;
        if (i + 1 < inputs.size()) next = ahead([&pass, i] { return pass.prepare(i + 1); });

        gif::FrameView frame;
        frame.bounds = gif::Rect{0, 0, pass.first.width, pass.first.height};
        frame.pixels = pass.indices[i % 2];
        frame.stride = static_cast<std::size_t>(pass.first.width);
        frame.delay = pass.options.timing.delayOf(static_cast<int>(i));
        // The transparent entry is where the picture shows nothing.
        frame.transparency = transparent >= 0
                                 ? gif::Transparency::index(static_cast<std::uint8_t>(transparent))
                                 : gif::Transparency::none();
        const gif::Status st = writer.add(frame);
        // The next picture is waited for in any case: its thread uses this pass's memory.
        Outcome ahead = next.valid() ? next.get() : std::nullopt;
        if (!st.ok()) return writerProblem(st, inputs, outName);
        if (ahead) return ahead;
        progress.update(2, static_cast<int>(i));
    }
    if (gif::Status st = writer.finish(); !st.ok()) return writerProblem(st, inputs, outName);
    return std::nullopt;
}

}  // namespace

Outcome makeGif(const Options& options, const gif::ByteSink& out, const std::string& outName,
                Progress& progress) {
    const PaletteSettings settings = options.paletteSettings();
    PaletteStep step(settings);
    ExactColours exact(settings.colours, settings.alphaThreshold);
    Picture pictures[2];
    Picture first;
    if (auto problem = countColours(options, step, exact, pictures, first, progress))
        return problem;
    if (const char* reason = step.makePalette()) return Problem{options.inputs[0], reason};
    // Pictures of few colours are kept exactly: a dither has no error to spread.
    const Dither dither = exact.fit() ? Dither::none : options.ditherChosen();

    const int transparent = step.transparentIndex();
    gif::Screen screen;
    screen.width = first.width;
    screen.height = first.height;
    screen.globalPalette = step.palette();
    screen.backgroundIndex = transparent >= 0 ? transparent : 0;
    screen.loopCount = options.loopCount;
    // Each picture goes in whole; the optimiser writes only what changed on the screen, with
    // the disposal and transparency that make the stream shortest, its candidates for a frame
    // measured side by side on the threads given (the same bytes on any number).
    gif::OptimiseOptions optimise;
    optimise.threads = options.threadsChosen();
    if (options.smallest) optimise.compression = gif::Compression::smallest;
    gif::OptimisingWriter writer(out, screen, optimise);
    SecondPass pass{options, step, dither, first, pictures, {}, {}, 2, {}};
    return writeFrames(pass, writer, outName, progress);
}

}  // namespace sinuette::maker
