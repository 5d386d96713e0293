#include "figure/frame_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace sinuette {

namespace {

using Range = std::pair<std::uintptr_t, std::uintptr_t>;  // first address, end

// The pages of the frames' reserved pixels, as ranges of whole pages, sorted, the adjacent and
// the overlapping merged. One allocation, whatever the frames' layout.
std::vector<Range> pageRanges(const std::vector<gif::Frame>& frames, std::size_t size,
                              std::uintptr_t page) {
    std::vector<Range> ranges;
    ranges.reserve(frames.size());
    for (const gif::Frame& img : frames) {
        const auto first = reinterpret_cast<std::uintptr_t>(img.pixels.data());
        ranges.emplace_back(first / page * page, (first + size + page - 1) / page * page);
    }
    std::sort(ranges.begin(), ranges.end());
    std::size_t kept = 0;
    for (const Range& r : ranges) {
        if (kept > 0 && r.first <= ranges[kept - 1].second) {
            ranges[kept - 1].second = std::max(ranges[kept - 1].second, r.second);
        } else {
            ranges[kept++] = r;
        }
    }
    ranges.resize(kept);
    return ranges;
}

// Faults in the pages of the frames' reserved pixels, each run of adjacent pages with one call,
// before anything is written to them. A fresh page faulted in by its first write costs about
// 2 us here, in a virtual machine; populated with its neighbours, about 1.2 us. Where the call
// is refused (a kernel before 5.14), the first writes fault the pages in as before.
void populate(std::span<const Range> ranges) {
#if defined(MADV_POPULATE_WRITE)
    for (const auto& [first, end] : ranges)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)ranges;
#endif
}

#if defined(__GLIBC__) && defined(__x86_64__) && defined(MADV_HUGEPAGE)

// What one entry of the second level of an x86-64 page table maps: 512 pages, faulted in (and
// zeroed) by the kernel at once, where the 2 MiB are marked MADV_HUGEPAGE (the kernel's
// transparent huge pages in "madvise" mode) and are mapped, aligned and untouched when first
// written. The 64 frames take 632 pages of 4 KiB; one huge page and 120 pages take about a
// third of their time to fault in.
constexpr std::uintptr_t hugePage = std::uintptr_t{1} << 21;
// Room before the huge page for the bookkeeping of the blocks there.
constexpr std::uintptr_t lead = std::uintptr_t{1} << 16;

// Memory from std::malloc, given back when this goes. The C library's functions are used, not
// operator new: steering is a hint, and where it cannot be had the frames are reserved anyway.
struct Held {
    void* p = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { release(); }
    void release() {
        std::free(p);
        p = nullptr;
    }
};

// Steers the requests that follow (the frames', each a little over `bytes` / frames) onto a huge
// page of fresh heap memory, where glibc's malloc places them as it does here.
//
// glibc's malloc serves a request below its mmap threshold from the smallest free block of the
// heap that holds it, cut from that block's front, or else from the heap's top, grown by brk;
// a request above the threshold gets a mapping of its own. The threshold starts at 128 KiB and
// rises to the size of any such mapping that is freed (unless it was set by mallopt or the
// environment). Every block is preceded by 16 bytes of bookkeeping, which malloc writes as it
// cuts the block: left alone, the frames come from the top one after another, and those writes
// touch their pages first, a page at a time, before any huge page could be had.
//
// So a block the size of the frames, a huge page and a lead is first taken and freed, which
// raises the threshold above it; then taken again, from the top, where the heap grows fresh,
// and held in place by a small fence after it, so that freed it stays a free block of the heap
// rather than going back to the kernel. Its first aligned 2 MiB are marked. Freed, it is the
// block the requests are cut from, after a pad that puts the first frame two pages ahead of the
// huge page: the bookkeeping of the pad's cut stays in front of it, and the frames, from the
// first on, cover it whole.
//
// Whether all went as planned is checked where the frames landed: if the first frame is not
// where it was planned (another malloc, a free block elsewhere that fitted better), the 2 MiB
// are marked never to be a huge page before anything is written there, so that no huge page
// is faulted in for memory the frames do not fill. Wherever the frames land, they are right.
class Steering {
  public:
    Steering(std::size_t bytes, std::uintptr_t page) {
        if (bytes < hugePage + lead) return;
        const std::size_t blockBytes = lead + hugePage + bytes;
        // Through a volatile pointer: a compiler may drop a malloc whose block is only freed.
        void* volatile raise = std::malloc(blockBytes + lead);
        std::free(raise);
        block_.p = std::malloc(blockBytes);
        fence_.p = std::malloc(1);
        const auto block = reinterpret_cast<std::uintptr_t>(block_.p);
        const std::uintptr_t huge = (block + lead + hugePage - 1) / hugePage * hugePage;
        if (block_.p == nullptr || fence_.p == nullptr ||
            madvise(reinterpret_cast<void*>(huge), hugePage, MADV_HUGEPAGE) != 0) {
            block_.release();
            fence_.release();
            return;
        }
        huge_ = huge;
        first_ = huge - 2 * page;
        block_.release();
        // The pad's block, 16 bytes of bookkeeping and its request rounded up to 16 (block and
        // first are multiples of 16), ends where the first frame's bookkeeping begins.
        pad_.p = std::malloc(first_ - block - 16);
    }

    // Unmarks the huge page unless the first frame's pixels lie where they were planned.
    void firstFrameAt(const void* pixels) {
        if (huge_ != 0 && reinterpret_cast<std::uintptr_t>(pixels) != first_) unmark();
    }

    // Once every frame is reserved: gives back the pad and the fence, and unmarks the huge page
    // unless the frames cover it whole.
    void framesAt(const std::vector<Range>& ranges) {
        pad_.release();
        fence_.release();
        if (huge_ == 0) return;
        const bool covered = std::any_of(ranges.begin(), ranges.end(), [this](const Range& r) {
            return r.first <= huge_ && huge_ + hugePage <= r.second;
        });
        if (!covered) unmark();
    }

  private:
    void unmark() {
        madvise(reinterpret_cast<void*>(huge_), hugePage, MADV_NOHUGEPAGE);
        huge_ = 0;
    }

    Held block_, fence_, pad_;
    std::uintptr_t huge_ = 0;   // the huge page marked, 0 if none
    std::uintptr_t first_ = 0;  // where the first frame's pixels are planned
};

#else

// Elsewhere the frames are reserved where the heap puts them.
class Steering {
  public:
    Steering(std::size_t, std::uintptr_t) {}
    void firstFrameAt(const void*) {}
    void framesAt(const std::vector<Range>&) {}
};

#endif

}  // namespace

void faultIn(const void* first, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (bytes < 8 * page) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(first);
    const Range pages{begin / page * page, (begin + bytes + page - 1) / page * page};
    populate(std::span(&pages, 1));
}

void reservePixels(std::vector<gif::Frame>& frames, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Each frame's request with its bookkeeping, generously.
    Steering steering(frames.size() * (size + 64), page);
    for (gif::Frame& img : frames) {
        img.pixels.reserve(size);
        if (&img == &frames.front()) steering.firstFrameAt(img.pixels.data());
    }
    const std::vector<Range> ranges = pageRanges(frames, size, page);
    steering.framesAt(ranges);
    populate(ranges);
}

}  // namespace sinuette
