// The streaming writer's resident memory: FRAMES different frames of SIDE x SIDE, made one at
// a time as a caller renders them, written through the fd sink to /dev/null on THREADS
// threads. Prints the peak resident set beyond what the process held with the caller's frames
// made and touched: with threads the caller keeps a ring of maxFramesInFlight() + 1 frames, as
// the writer reads each frame until that many more have been added.
//
//   stream_memory FRAMES SIDE THREADS
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sinuette/gif.h>

namespace gif = sinuette::gif;

namespace {

long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

long currentKiB() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Frame i: a pattern that moves from frame to frame, with some noise, over 256 colours.
void render(std::vector<std::uint8_t>& px, int side, int i, unsigned& seed) {
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int v = (x + i) / 7 + (y * 3 + i) / 11 + static_cast<int>(seed >> 29);
            px[static_cast<std::size_t>(y * side + x)] = static_cast<std::uint8_t>(v);
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: stream_memory FRAMES SIDE THREADS\n");
        return 2;
    }
    const int frames = std::atoi(argv[1]), side = std::atoi(argv[2]), threads = std::atoi(argv[3]);
    std::vector<gif::Color> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back(
            gif::rgb8(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 0));
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const std::size_t ring = threads > 1 ? static_cast<std::size_t>(2 * threads + 1) : 1;
    std::vector<std::vector<std::uint8_t>> pictures(
        ring, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side, 1));
    const long before = currentKiB();
    const auto start = std::chrono::steady_clock::now();
    unsigned seed = 1;
    gif::Status st;
    {
        gif::Writer w(gif::fdSink(fd), gif::Screen{.width = side, .height = side},
                      gif::WriterOptions{threads});
        for (int i = 0; i < frames && st.ok(); ++i) {
            std::vector<std::uint8_t>& px = pictures[static_cast<std::size_t>(i) % ring];
            render(px, side, i, seed);
            st = w.add(gif::FrameView{.bounds = {0, 0, side, side},
                                      .pixels = px,
                                      .stride = static_cast<std::size_t>(side),
                                      .palette = palette,
                                      .delay = 4});
        }
        if (st.ok()) st = w.finish();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!st.ok()) {
        std::fprintf(stderr, "stream_memory: %s\n", gif::describe(st).c_str());
        return 1;
    }
    std::printf(
        "%d frames of %d x %d, %d threads: %.1f MiB beyond the caller's %.1f MiB of "
        "frames, %.2f s\n",
        frames, side, side, threads, (peakKiB() - before) / 1024.0,
        static_cast<double>(ring) * side * side / (1 << 20), seconds);
    return 0;
}
