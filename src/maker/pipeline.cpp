#include "maker/pipeline.h"

#include <cstring>
#include <new>
#include <vector>

#include "maker/exact_colours.h"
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

// The first pass: decodes every picture, checks its size and counts its colours. first gets
// the first picture's size.
Outcome countColours(const Options& options, PaletteStep& step, ExactColours& exact,
                     Picture& picture, Picture& first, Progress& progress) {
    const auto& inputs = options.inputs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (auto problem = readPng(inputs[i].c_str(), picture)) return problem;
        if (i == 0) {
            first.width = picture.width;
            first.height = picture.height;
        } else if (auto problem = checkSize(picture, first, inputs[i], inputs[0])) {
            return problem;
        }
        const bool fitted = exact.fit();
        exact.add(picture);
        if (options.lossless && fitted && !exact.fit()) {
            return Problem{inputs[i], "more colours than the " +
                                          std::to_string(options.paletteSettings().colours) +
                                          " of the palette, which --lossless cannot keep"};
        }
        if (const char* reason = step.count(picture)) return Problem{inputs[i], reason};
        progress.update(1, static_cast<int>(i));
    }
    return std::nullopt;
}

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

// The second pass: decodes every picture again, remaps it and hands it to the writer.
Outcome writeFrames(const Options& options, PaletteStep& step, Dither dither,
                    Picture (&pictures)[2], const Picture& first, gif::OptimisingWriter& writer,
                    const std::string& outName, Progress& progress) {
    std::vector<std::uint8_t> indices;
    try {
        indices.resize(first.pixelCount());
    } catch (const std::bad_alloc&) {
        return memoryExhausted(options.inputs[0]);
    }
    const int transparent = step.transparentIndex();
    const auto& inputs = options.inputs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Picture& picture = pictures[i % 2];
        const Picture* previous = i > 0 ? &pictures[(i + 1) % 2] : nullptr;
        if (auto problem = readPng(inputs[i].c_str(), picture)) return problem;
        if (auto problem = checkSize(picture, first, inputs[i], inputs[0])) return problem;
        if (const char* reason = step.remap(picture, previous, indices, dither))
            return Problem{inputs[i], reason};

        gif::FrameView frame;
        frame.bounds = gif::Rect{0, 0, first.width, first.height};
        frame.pixels = indices;
        frame.stride = static_cast<std::size_t>(first.width);
        frame.delay = options.timing.delayOf(static_cast<int>(i));
        // The transparent entry is where the picture shows nothing.
        frame.transparency = transparent >= 0
                                 ? gif::Transparency::index(static_cast<std::uint8_t>(transparent))
                                 : gif::Transparency::none();
        if (gif::Status st = writer.add(frame); !st.ok()) return writerProblem(st, inputs, outName);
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
    if (auto problem = countColours(options, step, exact, pictures[0], first, progress))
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
    // the disposal and transparency that make the stream shortest.
    gif::OptimisingWriter writer(out, screen);
    return writeFrames(options, step, dither, pictures, first, writer, outName, progress);
}

}  // namespace sinuette::maker
