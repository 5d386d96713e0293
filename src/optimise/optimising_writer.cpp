#include "sinuette/optimise.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "optimise/candidate.h"
#include "optimise/difference.h"
#include "optimise/frame_meter.h"
#include "optimise/lanes.h"
#include "optimise/picture.h"
#include "optimise/stream_out.h"
#include "optimise/string_fill.h"

namespace sinuette::gif {

namespace {

constexpr int maxDelay = 0xFFFF;
constexpr std::size_t unmeasured = std::numeric_limits<std::size_t>::max();

// A frame as it is to be written: its rectangle, how its unchanged pixels are filled, and its
// transparent index.
struct Encoding {
    Rect rect;
    Fill fill = Fill::draw;
    int transparent = -1;
    std::size_t bytes = unmeasured;
    const FrameBytes* kept = nullptr;  // its bytes as measured, or null to encode it again
};

// The sizes of a picture's frames over one base, one for each way of filling, measured without
// a disposal method: what the next round needs of the frame chosen in this one.
struct Measured {
    Rect rect;
    int transparent = -1;
    Drawn drawn;  // how the frame that draws every pixel stands
    std::array<std::size_t, fillCount> bytes{};
    std::array<bool, fillCount> control{};  // the frame has a graphic control extension
    // The bytes of the shortest fill, kept where there was memory for them (keptFill -1 else).
    FrameBytes* kept = nullptr;
    int keptFill = -1;
    bool valid = false;
};

// What fills a frame and measures it: one for each thread that measures fills side by side.
struct Lane {
    std::unique_ptr<std::uint8_t[]> raster;
    // The indices of the frame last filled: the raster, or the picture's own where a frame
    // draws every pixel with its index.
    const std::uint8_t* filled = nullptr;
    std::size_t filledStride = 0;
    StringFill strings;
    FrameMeter meter;
    FrameBytes spare;  // each fill is measured into it, and kept where it is the shortest
    // The shortest of this lane's fills so far: the caller's buffer for lane 0, else this.
    FrameBytes shortest;
    FrameBytes* keep = nullptr;
    int keptFill = -1;
    Status failed;  // the last refusal of a fill's measurement
};

// A fill as a lane made it: where its indices are, and, if it was only parsed, the length of
// its image data's code stream.
struct Parsed {
    bool made = false;
    bool encoded = false;
    bool usesTransparent = false;
    int lane = 0;
    const std::uint8_t* raster = nullptr;
    std::size_t dataBytes = unmeasured;
};

// One fill's measurement, as a lane made it.
struct FillSize {
    std::size_t bytes = unmeasured;
    bool control = false;
};

// The frame covering a picture's change over its base; one pixel where nothing changed, since
// a frame holds at least one.
Rect frameRect(const Difference& d) { return d.changed.empty() ? Rect{0, 0, 1, 1} : d.changed; }

}  // namespace

struct OptimisingWriter::State {
    OptimiseOptions options;
    Status stopped;
    int added = 0;
    int written = 0;

    ByteSink sink;
    Screen screen;  // as given, without its table and comment, which are copied below
    std::string screenComment;
    Table screenGlobal;  // count 0 without one
    Table global;        // the stream's global colour table, once the first picture fixed it
    bool started = false;
    StreamOut out;
    // The measured bytes of frames that may be written: the pending picture's own, over its
    // widened rectangle, the best next frame so far and the one being measured. Each Measured
    // points to the one that holds its bytes; the roles change hands by the pointers.
    std::array<FrameBytes, 4> keptBytes;
    FrameBytes* pendingBytes = &keptBytes[0];
    FrameBytes* widenedBytes = &keptBytes[1];
    FrameBytes* bestBytes = &keptBytes[2];
    FrameBytes* nextBytes = &keptBytes[3];
    // Lane 0 is the calling thread's; with threads, the others measure fills beside it.
    std::array<Lane, fillCount> lanes;
    int laneCount = 1;
    // The gap fill, while it keeps losing: how many measurements in a row it has not been the
    // shortest in, and how many it has sat out since it was last tried.
    int gapsLost = 0;
    int gapsSatOut = 0;
    // The fill kept in the last measurement where every fill was made: pictures that follow
    // each other are alike, so on threads its lane encodes it at once, beside the others'
    // parses, rather than after them.
    int lastShortest = -1;
    Lanes workers;
    // In the standard compression, the code streams of two fills, packed by their parses (the
    // shortest so far and the one being parsed), and the bytes before a frame's image data.
    std::array<std::unique_ptr<std::uint8_t[]>, 2> codes;
    FrameBytes head;
    // What the draw fill has cost, in nanoseconds a pixel of its frames (smoothed over the
    // measurements that made it so; 0 before the first): encoded by the meter, or parsed after
    // the string fills and stopped against them. Which is the cheaper depends on the pictures:
    // the meter's encoder follows runs of an index a step at a time, the parse stops about
    // half-way where the string fills are made. Either gives the same bytes.
    double meterNs = 0;
    double parseNs = 0;
    int drawsMeasured = 0;
    // The round of fills being measured, for the lanes to read.
    struct Round {
        const Picture* pic = nullptr;
        const Shown* under = nullptr;
        Rect rect;
        int transparent = -1;
        const Drawn* drawn = nullptr;
        int fills = 0;
        bool gaps = false;  // the gap fill is tried
        int lanes = 1;
        // String fills parsed for their lengths, and encoded only where they are the shortest
        // (the standard compression, whose greedy parse theirs is).
        bool byLength = false;
        std::size_t shell = 0;  // the draw fill's bytes before its image data; 0 unknown
        int encodeAtOnce = -1;  // a string fill encoded as soon as it is made
        std::array<FillSize, fillCount> sizes;
        std::array<Parsed, fillCount> parsed;
    } round;

    int width = 0;
    int height = 0;
    std::size_t pixels = 0;
    // What the viewer shows before the pending picture's frame is drawn.
    std::unique_ptr<Shown[]> base;
    // The screen after a frame with restoreBackground, while disposals are compared.
    std::unique_ptr<Shown[]> cleared;
    Picture pending;
    Picture incoming;
    bool hasPending = false;
    Difference pendingChange;  // of the pending picture over base
    Measured pendingSizes;     // of its frames, when the round before measured them

    bool allocate();
    std::size_t pixelsPerRow() const { return static_cast<std::size_t>(width); }
    Status start(const Picture& first);
    Status add(const FrameView& frame);
    Status finish();

    FrameView view(const Lane& lane, const Picture& pic, const Encoding& e, Disposal d) const;
    bool fill(Lane& lane, const Picture& pic, const Shown* under, Rect rect, int transparent,
              Fill f, const Drawn* drawn = nullptr, bool* skipped = nullptr,
              std::size_t* dataBytes = nullptr) const;
    void encodeFill(Lane& lane, int f, bool usesTransparent);
    void measureFills(int lane);
    void encodeParsedFills();
    Status measure(const Picture& pic, const Shown* under, Rect rect, Measured& m,
                   FrameBytes* keep);
    // A measurement the gap fill was made in: whether it was the shortest.
    void gapFillMeasured(bool shortest) { gapsLost = shortest ? 0 : gapsLost + 1; }
    bool headOf(const Picture& pic, Rect rect, int transparent, std::size_t& length);
    bool measureByParse(const Picture& pic, const Shown* under, Rect rect, Measured& m,
                        FrameBytes* keep);
    Encoding cheapest(const Measured& m, Disposal d, bool afterRestore) const;
    Status writePending(const Encoding& e, Disposal d);
    Status advance();
};

bool OptimisingWriter::State::allocate() {
    base.reset(new (std::nothrow) Shown[pixels]);
    cleared.reset(new (std::nothrow) Shown[pixels]);
    // The most a frame's bytes take without a comment: 12 bits a pixel, the clear codes, the
    // sub-blocks' lengths, the extensions, the descriptor and a colour table.
    const std::size_t frameBytes = pixels + pixels / 2 + pixels / 128 + 1024;
    for (FrameBytes& b : keptBytes)
        if (!b.reserve(frameBytes)) return false;
    // A lane for each thread asked for, up to one a fill; one that cannot have its memory, or
    // its thread, is not used.
    // In the standard compression the fills are parsed in turn on the calling thread, each
    // only as far as it can still be the shortest: the two string fills parsed side by side,
    // each in full, took 1.0 to 1.3 times one thread's time.
    const int wanted = options.compression == Compression::standard
                           ? 1
                           : std::clamp(options.threads, 1, fillCount);
    laneCount = 0;
    for (int l = 0; l < wanted; ++l) {
        Lane& lane = lanes[static_cast<std::size_t>(l)];
        lane.raster.reset(new (std::nothrow) std::uint8_t[pixels]);
        if (!lane.raster || !lane.strings.allocate() || !lane.spare.reserve(frameBytes) ||
            (l > 0 && !lane.shortest.reserve(frameBytes))) {
            if (l == 0) return false;
            lane.raster.reset();
            break;
        }
        ++laneCount;
    }
    if (laneCount > 1) laneCount = workers.start(laneCount);
    // Without them, the fills are measured as in the smallest compression: each encoded.
    if (options.compression == Compression::standard) {
        for (auto& c : codes)
            c.reset(new (std::nothrow) std::uint8_t[codeRoom(pixels)]);
        if (!codes[1] || !head.reserve(1024)) codes[0].reset();
    }
    return base && cleared && allocatePicture(pending, pixels) && allocatePicture(incoming, pixels);
}

// The stream starts with the first picture: where the screen has no global colour table, that
// picture's table becomes it.
Status OptimisingWriter::State::start(const Picture& first) {
    Screen s = screen;
    global = screenGlobal;
    if (global.count == 0 && options.globalFromFirstFrame) global = first.table;
    s.globalPalette =
        PaletteView(std::span(global.colours.data(), static_cast<std::size_t>(global.count)));
    s.comment = {};
    for (int l = 0; l < laneCount; ++l)
        if (const Status st =
                lanes[static_cast<std::size_t>(l)].meter.start(s, options.compression);
            !st.ok())
            return st;
    s.comment = screenComment;
    started = true;
    return out.start(std::move(sink), s);
}

FrameView OptimisingWriter::State::view(const Lane& lane, const Picture& pic, const Encoding& e,
                                        Disposal d) const {
    FrameView v;
    v.bounds = e.rect;
    v.pixels =
        std::span(lane.filled, lane.filledStride * static_cast<std::size_t>(e.rect.height() - 1) +
                                   static_cast<std::size_t>(e.rect.width()));
    v.stride = lane.filledStride;
    if (!pic.globalTable)
        v.palette = PaletteView(
            std::span(pic.table.colours.data(), static_cast<std::size_t>(pic.table.count)));
    v.delay = pic.delay;
    v.disposal = d;
    v.transparency = e.transparent >= 0
                         ? Transparency::index(static_cast<std::uint8_t>(e.transparent))
                         : Transparency::none();
    v.comment = pic.comment;
    return v;
}

// Fills the raster with pic's indices over under within rect; whether the transparent index
// is used. With skipped, a fill StringFill does not make sets it.
bool OptimisingWriter::State::fill(Lane& lane, const Picture& pic, const Shown* under, Rect rect,
                                   int transparent, Fill f, const Drawn* drawn, bool* skipped,
                                   std::size_t* dataBytes) const {
    if (skipped) *skipped = false;
    std::uint8_t* const raster = lane.raster.get();
    lane.filled = raster;
    lane.filledStride = static_cast<std::size_t>(rect.width());
    if ((f == Fill::draw || transparent < 0) && drawn &&
        (!drawn->nothing || transparent == pic.transparent)) {
        // Every pixel keeps its index (those that show nothing have the transparent one): the
        // frame is the picture's own indices within rect.
        lane.filled = pic.indices.get() + static_cast<std::size_t>(rect.minY) * pixelsPerRow() +
                      static_cast<std::size_t>(rect.minX);
        lane.filledStride = pixelsPerRow();
        return drawn->usesTransparent;
    }
    if ((f != Fill::strings && f != Fill::stringsDrawingGaps) || transparent < 0)
        return fillFrame(pic, under, width, rect, transparent, f, raster);
    int minCodeSize = 2;
    while ((1 << minCodeSize) < pic.table.entries)
        ++minCodeSize;
    return lane.strings.fill(pic, under, width, rect, transparent, minCodeSize, raster,
                             f == Fill::stringsDrawingGaps ? drawnGap : 0, skipped, dataBytes);
}

// Encodes fill f, which the lane has just filled (usesTransparent: whether it takes the
// transparent index), and keeps its bytes in lane.keep where it is the lane's shortest so far
// (the first of equal ones).
void OptimisingWriter::State::encodeFill(Lane& lane, int f, bool usesTransparent) {
    const Picture& pic = *round.pic;
    const Encoding e{round.rect, measuredFills[f], usesTransparent ? round.transparent : -1};
    std::size_t bytes = 0;
    const Status st =
        lane.meter.measure(view(lane, pic, e, Disposal::unspecified), bytes, &lane.spare);
    if (!st.ok()) {
        lane.failed = st;
        return;
    }
    if (lane.spare.whole() &&
        (lane.keptFill < 0 || bytes < round.sizes[static_cast<std::size_t>(lane.keptFill)].bytes)) {
        lane.keep->swap(lane.spare);
        lane.keptFill = f;
    }
    FillSize& size = round.sizes[static_cast<std::size_t>(f)];
    size.bytes = bytes;
    size.control = pic.delay > 0 || usesTransparent;
}

namespace {

// The bytes of a frame's image data in the stream: the sub-blocks of a code stream of n bytes,
// each with its length, and the block terminator.
std::size_t imageDataBlocks(std::size_t n) { return n + (n + 254) / 255 + 1; }

// How many of a frame's bytes, as a Writer wrote them, come before its image data's
// sub-blocks: its extensions, descriptor, colour table and minimum code size; 0 where they are
// not a frame.
std::size_t descriptorAt(Bytes b) {
    std::size_t p = 0;
    while (p + 1 < b.size() && b[p] == 0x21) {
        p += 2;
        while (p < b.size() && b[p] != 0)
            p += 1 + std::size_t{b[p]};
        ++p;
    }
    return p;
}

std::size_t beforeImageData(Bytes b) {
    std::size_t p = 0;
    while (p + 1 < b.size() && b[p] == 0x21) {  // an extension: its label, then sub-blocks
        p += 2;
        while (p < b.size() && b[p] != 0)
            p += 1 + std::size_t{b[p]};
        ++p;
    }
    if (p + 10 > b.size() || b[p] != 0x2C) return 0;
    const std::uint8_t flags = b[p + 9];
    p += 10;
    if ((flags & 0x80) != 0) p += std::size_t{3} << ((flags & 7) + 1);
    return p + 1 <= b.size() ? p + 1 : 0;
}

}  // namespace

// Makes the round's fills f = lane, lane + lanes, ... on that lane. The draw fill is encoded
// (lane 0 has it), and the bytes of its frame before the image data kept in round.shell. In
// the standard compression (where the fills' codes could not be packed, see measureByParse) a
// lane's one string fill is only parsed, into its raster, which gives its image data's
// length: encodeParsedFills encodes it later, if it is the shortest. The fill of
// round.encodeAtOnce (on threads, the one kept last time) is encoded as soon as it is made;
// so is each fill of a lane with two string fills, or in the smallest compression. The lane keeps
// the bytes of the shortest it encoded (the first of equal ones) in lane.keep.
void OptimisingWriter::State::measureFills(int l) {
    Lane& lane = lanes[static_cast<std::size_t>(l)];
    lane.keptFill = -1;
    lane.failed = Status{};
    const auto made = [&](int f) {
        return measuredFills[f] != Fill::stringsDrawingGaps || round.gaps;
    };
    int stringFills = 0;
    for (int f = l; f < round.fills; f += round.lanes)
        stringFills += f > 0 && made(f);
    const bool byLength = round.byLength && stringFills <= 1;
    for (int f = l; f < round.fills; f += round.lanes) {
        if (!made(f)) continue;
        const Fill how = measuredFills[f];
        Parsed& p = round.parsed[static_cast<std::size_t>(f)];
        const bool parseOnly = byLength && how != Fill::draw && f != round.encodeAtOnce;
        bool skipped = false;
        p.usesTransparent = fill(lane, *round.pic, round.under, round.rect, round.transparent, how,
                                 round.drawn, &skipped, parseOnly ? &p.dataBytes : nullptr);
        if (skipped) continue;
        p.made = true;
        p.lane = l;
        p.raster = lane.filled;
        if (parseOnly && p.dataBytes != unmeasured) continue;
        encodeFill(lane, f, p.usesTransparent);
        p.encoded = true;
        if (how == Fill::draw)
            round.shell = lane.keptFill == f ? beforeImageData(lane.keep->bytes()) : 0;
    }
}

// After the lanes' round: the lengths of the fills only parsed are those of the draw fill's
// frame but for its image data (and a graphic control extension where one has it and the
// other not), with the image data's length their parse gave. The shortest of all, if one of
// them, is encoded on its lane (its bytes to be written). Where the lengths cannot be had so
// (the draw fill's bytes not kept), or the one encoded is not the length its parse gave, every
// fill parsed is encoded.
void OptimisingWriter::State::encodeParsedFills() {
    const auto waiting = [&](int f) {
        const Parsed& p = round.parsed[static_cast<std::size_t>(f)];
        return p.made && !p.encoded;
    };
    bool any = false;
    for (int f = 0; f < round.fills; ++f)
        any |= waiting(f);
    if (!any) return;
    const auto encodeParsed = [&](int f) {
        Parsed& p = round.parsed[static_cast<std::size_t>(f)];
        Lane& lane = lanes[static_cast<std::size_t>(p.lane)];
        lane.filled = p.raster;
        lane.filledStride = static_cast<std::size_t>(round.rect.width());
        const std::size_t expected = round.sizes[static_cast<std::size_t>(f)].bytes;
        round.sizes[static_cast<std::size_t>(f)].bytes = unmeasured;
        encodeFill(lane, f, p.usesTransparent);
        p.encoded = true;
        return round.sizes[static_cast<std::size_t>(f)].bytes == expected;
    };
    const auto encodeAll = [&] {
        for (int f = 0; f < round.fills; ++f)
            if (waiting(f)) encodeParsed(f);
    };
    if (round.shell == 0) {
        encodeAll();
        return;
    }
    for (int f = 0; f < round.fills; ++f) {
        if (!waiting(f)) continue;
        const Parsed& p = round.parsed[static_cast<std::size_t>(f)];
        FillSize& size = round.sizes[static_cast<std::size_t>(f)];
        size.control = round.pic->delay > 0 || p.usesTransparent;
        const std::size_t control = 8;  // a graphic control extension's bytes
        size.bytes = round.shell - (round.sizes[0].control ? control : 0) +
                     (size.control ? control : 0) + imageDataBlocks(p.dataBytes);
    }
    // The shortest, the first of equal ones; encoded if it is only parsed yet.
    int shortest = -1;
    for (int f = 0; f < round.fills; ++f) {
        const std::size_t bytes = round.sizes[static_cast<std::size_t>(f)].bytes;
        if (bytes != unmeasured &&
            (shortest < 0 || bytes < round.sizes[static_cast<std::size_t>(shortest)].bytes))
            shortest = f;
    }
    if (shortest < 0 || !waiting(shortest)) return;
    if (!encodeParsed(shortest)) encodeAll();
}

// Measures the frames of pic over under within rect, each way of filling, side by side on the
// lanes there are.
Status OptimisingWriter::State::measure(const Picture& pic, const Shown* under, Rect rect,
                                        Measured& m, FrameBytes* keep) {
    m.rect = rect;
    m.kept = keep;
    m.keptFill = -1;
    std::size_t choices = 0;
    // Without a transparent index no pixel shows nothing, and a frame drawn uses none.
    m.drawn = Drawn{};
    m.transparent = options.transparency || pic.transparent >= 0
                        ? freeIndex(pic, under, width, rect, &choices, &m.drawn)
                        : -1;
    // Where no pixel keeps its colour, every fill gives the same indices.
    const int fills = options.transparency && m.transparent >= 0 && choices > 0 ? fillCount : 1;
    round.pic = &pic;
    round.under = under;
    round.rect = rect;
    round.transparent = m.transparent;
    round.drawn = &m.drawn;
    round.fills = fills;
    // The gap fill wins on some animations nearly everywhere, on others nowhere; and pictures
    // that follow each other are alike. So once it has lost 3 times in a row, it is tried on
    // every 8th measurement only, until it wins again.
    round.gaps = options.drawShortGaps && fills == fillCount;
    if (round.gaps && gapsLost >= 3) {
        round.gaps = gapsSatOut == 7;
        gapsSatOut = round.gaps ? 0 : gapsSatOut + 1;
    }
    // A lane for each fill up to the last one tried: the gap fill's, when it sits out, wakes
    // no thread.
    if (fills == fillCount && codes[0] && measureByParse(pic, under, rect, m, keep))
        return Status{};
    round.lanes = std::min(laneCount, round.gaps ? fills : std::min(fills, fillCount - 1));
    round.sizes.fill(FillSize{});
    lanes[0].keep = keep;
    for (int l = 1; l < round.lanes; ++l)
        lanes[static_cast<std::size_t>(l)].keep = &lanes[static_cast<std::size_t>(l)].shortest;
    round.byLength = options.compression == Compression::standard;
    round.shell = 0;
    round.encodeAtOnce = round.lanes > 1 ? lastShortest : -1;
    round.parsed.fill(Parsed{});
    workers.run(
        round.lanes, [](void* state, int lane) { static_cast<State*>(state)->measureFills(lane); },
        this);
    encodeParsedFills();

    // The shortest fill whose bytes were kept, the first of equal ones, as on one lane.
    Status last;
    int keptLane = -1;
    for (int l = 0; l < round.lanes; ++l) {
        const Lane& lane = lanes[static_cast<std::size_t>(l)];
        if (!lane.failed.ok()) last = lane.failed;
        if (lane.keptFill < 0) continue;
        const auto bytesOf = [&](int f) { return round.sizes[static_cast<std::size_t>(f)].bytes; };
        if (m.keptFill < 0 || bytesOf(lane.keptFill) < bytesOf(m.keptFill) ||
            (bytesOf(lane.keptFill) == bytesOf(m.keptFill) && lane.keptFill < m.keptFill)) {
            m.keptFill = lane.keptFill;
            keptLane = l;
        }
    }
    if (keptLane > 0) keep->swap(lanes[static_cast<std::size_t>(keptLane)].shortest);
    if (fills == fillCount && m.keptFill >= 0) lastShortest = m.keptFill;
    if (const std::size_t gapBytes = round.sizes[fillCount - 1].bytes; gapBytes != unmeasured) {
        const bool shortest = std::all_of(round.sizes.begin(), round.sizes.end() - 1,
                                          [&](const FillSize& f) { return gapBytes < f.bytes; });
        gapFillMeasured(shortest);
    }
    for (int f = 0; f < fillCount; ++f) {
        m.bytes[static_cast<std::size_t>(f)] = round.sizes[static_cast<std::size_t>(f)].bytes;
        m.control[static_cast<std::size_t>(f)] = round.sizes[static_cast<std::size_t>(f)].control;
    }
    m.valid =
        std::any_of(m.bytes.begin(), m.bytes.end(), [](std::size_t b) { return b != unmeasured; });
    return m.valid ? Status{} : last;
}

// Puts in head the bytes a frame of pic over rect, with the transparent index given (-1 none),
// has before its image data's sub-blocks, and their count in length: those of a frame of one
// pixel as the meter writes it, the width and height of its descriptor made rect's.
bool OptimisingWriter::State::headOf(const Picture& pic, Rect rect, int transparent,
                                     std::size_t& length) {
    static constexpr std::uint8_t pixel = 0;
    FrameView v;
    v.bounds = Rect{rect.minX, rect.minY, rect.minX + 1, rect.minY + 1};
    v.pixels = std::span(&pixel, 1);
    v.stride = 1;
    if (!pic.globalTable)
        v.palette = PaletteView(
            std::span(pic.table.colours.data(), static_cast<std::size_t>(pic.table.count)));
    v.delay = pic.delay;
    v.transparency = transparent >= 0 ? Transparency::index(static_cast<std::uint8_t>(transparent))
                                      : Transparency::none();
    v.comment = pic.comment;
    std::size_t bytes = 0;
    if (!lanes[0].meter.measure(v, bytes, &head).ok() || !head.whole()) return false;
    length = beforeImageData(head.bytes());
    const std::size_t at = descriptorAt(head.bytes());
    if (length == 0 || at + 10 > length) return false;
    const auto w = static_cast<unsigned>(rect.width()), h = static_cast<unsigned>(rect.height());
    head.set(at + 5, static_cast<std::uint8_t>(w & 0xFF));
    head.set(at + 6, static_cast<std::uint8_t>(w >> 8));
    head.set(at + 7, static_cast<std::uint8_t>(h & 0xFF));
    head.set(at + 8, static_cast<std::uint8_t>(h >> 8));
    return true;
}

// The fills of pic over under within rect measured by their parses, in the standard
// compression: a fill's parse is GIF's greedy encoder, and packs the codes it gives, so the
// length of each fill is known without encoding it, and the bytes of the shortest are those
// codes in sub-blocks after the bytes a Writer puts before them (those of a frame of one pixel
// with the same table, delay, transparent index and comment). The string fills go first, and
// the draw fill, which they shorten by a third to a half on the pictures of
// scripts/compare_size.sh where both are made, is then parsed only as far as it can still be
// the shortest; or the draw fill goes first, encoded by the meter (below). A fill
// whose codes make it longer than one measured before it, with the 8 bytes of a graphic
// control extension where that one has none (which a disposal method adds), is stopped
// there, and so is one as long that comes after it in measuredFills: the first of equal fills
// is kept, whatever the disposal. The draw fill, where it is the shortest, is encoded by the
// meter. False where the memory for it is wanting (nothing is measured then).
bool OptimisingWriter::State::measureByParse(const Picture& pic, const Shown* under, Rect rect,
                                             Measured& m, FrameBytes* keep) {
    constexpr std::size_t control = 8;  // a graphic control extension's bytes
    // The head of a frame with the transparent index; one without it is as long where the
    // frame has a delay, and has no extension where it has none. Where the draw fill goes
    // first, its own bytes give the head (and whether it has the transparent index); else a
    // frame of one pixel, with the index.
    std::size_t withTransparent = 0;
    bool headTransparent = true;
    // The draw fill first, encoded by the meter, where it was the shortest the last time
    // (pictures that follow each other are alike) or on the first measurement, or where that
    // has cost less than its parse after the others; the other way on every 16th
    // measurement, to follow the pictures.
    bool byMeter = meterNs > 0 && parseNs > 0 ? meterNs < parseNs : parseNs > 0;
    if (++drawsMeasured % 16 == 0) byMeter = !byMeter;
    const bool drawFirst = lastShortest <= 0 || byMeter;
    const double framePixels =
        static_cast<double>(rect.width()) * static_cast<double>(rect.height());
    const auto took = [&](double& rate, std::chrono::steady_clock::time_point since) {
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - since)
                .count() /
            framePixels;
        rate = rate > 0 ? 0.75 * rate + 0.25 * ns : ns;
    };
    if (!drawFirst && !headOf(pic, rect, m.transparent, withTransparent)) return false;
    const auto headFor = [&](bool usesTransparent) {
        return usesTransparent || pic.delay > 0 ? withTransparent : withTransparent - control;
    };
    int minCodeSize = 2;
    while ((1 << minCodeSize) < pic.table.entries)
        ++minCodeSize;
    Lane& lane = lanes[0];
    std::array<std::size_t, fillCount> bytes;
    bytes.fill(unmeasured);
    std::array<bool, fillCount> controls{};
    bool gapsMade = false;
    int best = -1;
    std::size_t bestBuffer = 0;
    std::size_t bestSize = 0;
    bool bestTransparent = false;
    // The string fills, then the draw fill; or the draw fill first, encoded by the meter.
    static_assert(measuredFills[0] == Fill::draw, "the draw fill is first");
    const std::array<int, fillCount> order =
        drawFirst ? std::array<int, fillCount>{0, 1, 2} : std::array<int, fillCount>{1, 2, 0};
    for (const int f : order) {
        const auto at = static_cast<std::size_t>(f);
        if (measuredFills[f] == Fill::stringsDrawingGaps && !round.gaps) continue;
        // The longest code stream that leaves this fill still possibly the one kept: shorter
        // than every fill measured before it that comes first in measuredFills, no longer
        // than those that come after it.
        std::size_t limitBits = static_cast<std::size_t>(-1);
        for (int g = 0; g < fillCount; ++g) {
            const std::size_t b = bytes[static_cast<std::size_t>(g)];
            if (b == unmeasured) continue;
            const std::size_t cap =
                b + (controls[static_cast<std::size_t>(g)] ? 0 : control) + (g < f ? 0 : 1);
            // The most bytes of codes whose frame is shorter than cap (sub-blocks add a byte
            // for each 255 and one more).
            const std::size_t without = headFor(false);
            std::size_t n = cap > without ? (cap - without) / 256 * 255 + 255 : 0;
            while (n > 0 && without + imageDataBlocks(n) >= cap)
                --n;
            limitBits = std::min(limitBits, without + imageDataBlocks(n) < cap ? 8 * n : 0);
        }
        const std::size_t buffer = best <= 0 ? 0 : 1 - bestBuffer;
        CodeOut out{codes[buffer].get()};
        out.limitBits = limitBits;
        std::size_t dataBytes = unmeasured;
        bool usesTransparent = false;
        const auto started = std::chrono::steady_clock::now();
        if (measuredFills[f] == Fill::draw && drawFirst) {
            usesTransparent = fill(lane, pic, under, rect, m.transparent, Fill::draw, &m.drawn);
            const Encoding e{rect, Fill::draw, usesTransparent ? m.transparent : -1};
            if (!lane.meter.measure(view(lane, pic, e, Disposal::unspecified), bytes[at], keep)
                     .ok() ||
                !keep->whole())
                return false;
            const std::size_t length = beforeImageData(keep->bytes());
            if (length == 0) return false;
            head.clear();
            head.append(keep->bytes().first(length));
            took(meterNs, started);
            headTransparent = usesTransparent;
            withTransparent = usesTransparent || pic.delay > 0 ? length : length + control;
            controls[at] = pic.delay > 0 || usesTransparent;
            best = f;
            continue;
        }
        if (measuredFills[f] == Fill::draw) {
            const std::uint8_t* indices = pic.indices.get() +
                                          static_cast<std::size_t>(rect.minY) * pixelsPerRow() +
                                          static_cast<std::size_t>(rect.minX);
            std::size_t stride = pixelsPerRow();
            usesTransparent = m.drawn.usesTransparent;
            if (m.drawn.nothing && m.transparent != pic.transparent) {
                // Pixels that show nothing take the transparent index chosen.
                usesTransparent = fillFrame(pic, under, width, rect, m.transparent, Fill::draw,
                                            lane.raster.get());
                indices = lane.raster.get();
                stride = static_cast<std::size_t>(rect.width());
            }
            if (!lane.strings.encode(indices, stride, rect.width(), rect.height(), minCodeSize, out,
                                     dataBytes))
                return false;
            took(parseNs, started);
        } else {
            bool skipped = false;
            usesTransparent = lane.strings.fill(
                pic, under, width, rect, m.transparent, minCodeSize, lane.raster.get(),
                measuredFills[f] == Fill::stringsDrawingGaps ? drawnGap : 0, &skipped, &dataBytes,
                &out);
            if (skipped) continue;
            if (!out.dismissed && dataBytes == unmeasured) return false;  // not parsed
        }
        gapsMade |= measuredFills[f] == Fill::stringsDrawingGaps;
        if (out.dismissed) continue;
        controls[at] = pic.delay > 0 || usesTransparent;
        bytes[at] = headFor(usesTransparent) + imageDataBlocks(dataBytes);
        if (best < 0 || bytes[at] < bytes[static_cast<std::size_t>(best)] ||
            (bytes[at] == bytes[static_cast<std::size_t>(best)] && f < best)) {
            best = f;
            bestBuffer = buffer;
            bestSize = out.size;
            bestTransparent = usesTransparent;
        }
    }
    if (best < 0) return false;
    if (gapsMade) {
        const std::size_t gapBytes = bytes[fillCount - 1];
        const bool shortest =
            gapBytes != unmeasured && std::all_of(bytes.begin(), bytes.end() - 1,
                                                  [&](std::size_t b) { return gapBytes < b; });
        gapFillMeasured(shortest);
    }
    m.control = controls;
    m.kept = keep;
    m.keptFill = -1;
    m.valid = true;
    lastShortest = best;
    if (measuredFills[best] == Fill::draw && drawFirst) {
        m.keptFill = best;
        m.bytes = bytes;
        return true;
    }
    if (measuredFills[best] == Fill::draw) {
        // Encoded, its bytes kept.
        const bool used = fill(lane, pic, under, rect, m.transparent, Fill::draw, &m.drawn);
        const Encoding e{rect, Fill::draw, used ? m.transparent : -1};
        if (lane.meter.measure(view(lane, pic, e, Disposal::unspecified), bytes[0], keep).ok() &&
            keep->whole())
            m.keptFill = best;
        m.bytes = bytes;
        return true;
    }
    m.bytes = bytes;
    // The shortest's bytes: the head of its frame, then its codes in sub-blocks of 255 bytes
    // at most, each after its length, and the block terminator.
    std::size_t headLength = headFor(bestTransparent);
    if (bestTransparent != headTransparent &&
        !headOf(pic, rect, bestTransparent ? m.transparent : -1, headLength))
        return true;
    keep->clear();
    keep->append(head.bytes().first(headLength));
    const std::uint8_t* data = codes[bestBuffer].get();
    for (std::size_t p = 0; p < bestSize; p += 255) {
        const auto n = static_cast<std::uint8_t>(std::min<std::size_t>(255, bestSize - p));
        keep->append(Bytes(&n, 1));
        keep->append(Bytes(data + p, n));
    }
    static constexpr std::uint8_t terminator = 0;
    keep->append(Bytes(&terminator, 1));
    if (keep->whole()) m.keptFill = best;
    return true;
}

// The cheapest way of filling with disposal d: a disposal method needs a graphic control
// extension, 8 bytes, where the frame would otherwise have none, and so does every frame
// after one that is cleared or restored (afterRestore).
Encoding OptimisingWriter::State::cheapest(const Measured& m, Disposal d, bool afterRestore) const {
    Encoding best;
    best.rect = m.rect;
    for (int f = 0; f < fillCount; ++f) {
        std::size_t bytes = m.bytes[static_cast<std::size_t>(f)];
        if (bytes == unmeasured) continue;
        if ((d != Disposal::unspecified || afterRestore) && !m.control[static_cast<std::size_t>(f)])
            bytes += 8;
        if (bytes < best.bytes) {
            best.bytes = bytes;
            best.fill = measuredFills[f];
            best.transparent = m.transparent;
            best.kept = f == m.keptFill ? m.kept : nullptr;
        }
    }
    return best;
}

Status OptimisingWriter::State::writePending(const Encoding& e, Disposal d) {
    Bytes bytes;
    if (e.kept) {
        bytes = e.kept->bytes();
    } else {
        // Not measured, or its bytes not kept: encoded now, into the bytes of the next frame
        // being measured, which are not needed any more.
        Lane& lane = lanes[0];
        const bool usesTransparent = fill(lane, pending, base.get(), e.rect, e.transparent, e.fill);
        Encoding actual = e;
        if (!usesTransparent) actual.transparent = -1;
        std::size_t count = 0;
        const Status st = lane.meter.measure(view(lane, pending, actual, Disposal::unspecified),
                                             count, nextBytes);
        if (!st.ok()) return Status{st.failure, pending.number, st.errnum};
        if (!nextBytes->whole()) return Status{Failure::memory, pending.number};
        bytes = nextBytes->bytes();
    }
    const Status st = out.putFrame(bytes, d);
    if (st.ok()) {
        ++written;
        return st;
    }
    stopped = Status{st.failure, pending.number, st.errnum};
    return stopped;
}

// Writes the pending picture, with the disposal that makes it and the incoming one smallest,
// and makes the incoming picture the pending one.
Status OptimisingWriter::State::advance() {
    const Shown* shownBefore = base.get();
    const Shown* pendingShown = pending.shown.get();
    const Rect rect = frameRect(pendingChange);

    // The pending frame within its own rectangle, left in place or restored to what was there.
    Measured own = pendingSizes;
    if (!own.valid) {
        if (const Status st = measure(pending, shownBefore, rect, own, pendingBytes); !st.ok()) {
            // No memory to measure it: written as it is, every pixel drawn.
            own.valid = true;
            own.rect = rect;
            own.transparent = freeIndex(pending, shownBefore, width, rect);
            own.bytes.fill(unmeasured);
            own.bytes[0] = 0;
            own.keptFill = -1;
        }
    }

    struct Choice {
        Disposal disposal = Disposal::unspecified;
        Encoding frame;
        const Shown* after = nullptr;
        Difference next;
        Measured nextSizes;
        std::size_t total = unmeasured;
    };
    Choice best;
    Measured nextSizes;
    const auto consider = [&](Disposal d, const Encoding& frame, const Shown* after,
                              const Difference& next) {
        if (!next.cleared.empty()) return;  // the next picture cannot be drawn over it
        if (!measure(incoming, after, frameRect(next), nextSizes, nextBytes).ok()) return;
        // The next frame follows a restore where this one is restored, or one before was.
        const std::size_t total =
            frame.bytes +
            cheapest(nextSizes, Disposal::unspecified, out.restored() || d != Disposal::unspecified)
                .bytes;
        if (total < best.total) {
            best = Choice{d, frame, after, next, nextSizes, total};
            std::swap(bestBytes, nextBytes);
        }
    };

    // Left in place: the screen shows the pending picture.
    const Difference overKept = difference(incoming.shown.get(), pendingShown, width, height);
    consider(Disposal::unspecified, cheapest(own, Disposal::unspecified, out.restored()),
             pendingShown, overKept);
    if (!overKept.cleared.empty()) {
        // Cleared: the frame's rectangle shows nothing; it is widened to every pixel the next
        // picture clears. Only where the picture cannot be drawn over the pending one: else
        // clearing leaves the next frame the same pixels to draw and more, in a rectangle at
        // least as large.
        const Rect clearRect = unite(rect, overKept.cleared);
        Encoding frame;
        Measured widened;
        if (clearRect.minX == rect.minX && clearRect.minY == rect.minY &&
            clearRect.maxX == rect.maxX && clearRect.maxY == rect.maxY) {
            frame = cheapest(own, Disposal::restoreBackground, out.restored());
        } else if (measure(pending, shownBefore, clearRect, widened, widenedBytes).ok()) {
            frame = cheapest(widened, Disposal::restoreBackground, out.restored());
        }
        if (frame.bytes != unmeasured) {
            std::memcpy(cleared.get(), pendingShown, pixels * sizeof(Shown));
            for (int y = clearRect.minY; y < clearRect.maxY; ++y)
                std::fill_n(cleared.get() + static_cast<std::size_t>(y) * width + clearRect.minX,
                            clearRect.width(), nothingShown);
            consider(Disposal::restoreBackground, frame, cleared.get(),
                     difference(incoming.shown.get(), cleared.get(), width, height));
        }
    }
    if (options.disposal) {
        // Restored: the screen shows what it showed before. Tried where that leaves the next
        // frame fewer pixels to draw, the only way it can be shorter.
        const Difference overBefore = difference(incoming.shown.get(), shownBefore, width, height);
        if (!overKept.cleared.empty() || overBefore.count < overKept.count)
            consider(Disposal::restorePrevious,
                     cheapest(own, Disposal::restorePrevious, out.restored()), shownBefore,
                     overBefore);
    }
    if (best.total == unmeasured) return Status{Failure::memory, incoming.number};

    const Status st = writePending(best.frame, best.disposal);
    if (!stopped.ok()) return st;
    if (st.ok()) {
        // The screen the next frame is drawn over.
        if (best.after == pendingShown) {
            std::swap(base, pending.shown);
        } else if (best.after == cleared.get()) {
            std::swap(base, cleared);
        }
        pendingChange = best.next;
        pendingSizes = best.nextSizes;
        std::swap(pendingBytes, bestBytes);
    } else {
        // Left out for want of memory: the screen stays as it was.
        pendingChange = difference(incoming.shown.get(), base.get(), width, height);
        pendingSizes.valid = false;
    }
    std::swap(pending, incoming);
    return st;
}

Status OptimisingWriter::State::add(const FrameView& frame) {
    if (!stopped.ok()) return stopped;
    const int number = added++;
    if (const Failure f = readPicture(frame, width, height, screenGlobal, incoming);
        f != Failure::none)
        return Status{f, number};
    incoming.number = number;
    if (!started) {
        if (const Status st = start(incoming); !st.ok()) {
            stopped = st;
            return st;
        }
    }
    incoming.globalTable = global.count > 0 && sameTable(incoming.table, global);

    if (!hasPending) {
        std::fill_n(base.get(), pixels, nothingShown);
        pendingChange = difference(incoming.shown.get(), base.get(), width, height);
        pendingSizes.valid = false;
        std::swap(pending, incoming);
        hasPending = true;
        return Status{};
    }
    if (options.mergeEqualFrames && incoming.comment.empty() &&
        pending.delay + incoming.delay <= maxDelay &&
        std::memcmp(incoming.shown.get(), pending.shown.get(), pixels * sizeof(Shown)) == 0) {
        pending.delay += incoming.delay;
        pendingSizes.valid = false;
        return Status{};
    }
    return advance();
}

Status OptimisingWriter::State::finish() {
    if (!stopped.ok()) return stopped;
    if (!started) {
        Picture none;
        if (const Status st = start(none); !st.ok()) {
            stopped = st;
            return st;
        }
    }
    Status late;
    if (hasPending) {
        Measured own = pendingSizes;
        const Rect rect = frameRect(pendingChange);
        Encoding e;
        if (own.valid || measure(pending, base.get(), rect, own, pendingBytes).ok()) {
            e = cheapest(own, Disposal::unspecified, out.restored());
        } else {
            e = Encoding{rect, Fill::draw, freeIndex(pending, base.get(), width, rect)};
        }
        late = writePending(e, Disposal::unspecified);
        hasPending = false;
        if (!stopped.ok()) return stopped;
    }
    const Status st = out.finish();
    if (!st.ok()) {
        stopped = Status{st.failure, -1, st.errnum};
        return stopped;
    }
    return late;
}

OptimisingWriter::OptimisingWriter(ByteSink out, const Screen& screen,
                                   const OptimiseOptions& options)
    : state_(new (std::nothrow) State) {
    if (!state_) return;
    State& s = *state_;
    s.options = options;
    // The screen is checked as the writer checks it, by one that writes nowhere.
    {
        Writer check([](Bytes) { return Status{}; }, screen);
        if (!out) {
            s.stopped = Status{Failure::noSink};
            return;
        }
        if (const Status st = check.status(); !st.ok()) {
            s.stopped = st;
            return;
        }
    }
    s.sink = std::move(out);
    s.screen = screen;
    readTable(screen.globalPalette, s.screenGlobal);
    s.screen.globalPalette = {};
    s.screen.comment = {};
    try {
        s.screenComment.assign(screen.comment);
    } catch (const std::bad_alloc&) {
        s.stopped = Status{Failure::memory};
        return;
    }
    s.width = screen.width;
    s.height = screen.height;
    s.pixels = static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.height);
    if (!s.allocate()) s.stopped = Status{Failure::memory};
}

OptimisingWriter::~OptimisingWriter() = default;
OptimisingWriter::OptimisingWriter(OptimisingWriter&&) noexcept = default;
OptimisingWriter& OptimisingWriter::operator=(OptimisingWriter&&) noexcept = default;

Status OptimisingWriter::add(const FrameView& frame) {
    return state_ ? state_->add(frame) : Status{Failure::memory};
}

Status OptimisingWriter::finish() {
    if (!state_) return Status{Failure::memory};
    if (!state_->stopped.ok()) return state_->stopped;
    const Status st = state_->finish();
    if (state_->stopped.ok()) state_->stopped = Status{Failure::finished};
    return st;
}

Status OptimisingWriter::status() const {
    return state_ ? state_->stopped : Status{Failure::memory};
}

int OptimisingWriter::framesAdded() const { return state_ ? state_->added : 0; }

int OptimisingWriter::framesWritten() const { return state_ ? state_->written : 0; }

}  // namespace sinuette::gif
