// sinuette-make's refusals and its output: one line and exit 1 for each thing wrong, never a
// file left under the output's name or a temporary beside it; standard output, a terminal,
// --help and --version, signals and permissions.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "test_maker.h"

namespace {

std::size_t lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

// Standard output (or error) on the slave side of a new pseudo-terminal, whose master the
// parent reads; the slave closes when the test is done.
struct Terminal {
    int master = -1;
    int slave = -1;
    Terminal() {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
    }
    ~Terminal() {
        if (master >= 0) ::close(master);
        closeSlave();
    }
    void closeSlave() {
        if (slave >= 0) ::close(slave);
        slave = -1;
    }
    // What the terminal got, once the slave is closed in every process.
    std::string drain() {
        closeSlave();
        std::string all;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;  // EIO once the slave side is closed
            all.append(buf, static_cast<std::size_t>(n));
        }
        return all;
    }
};

class MakerRefusals : public MakerTest {
  protected:
    void SetUp() override {
        MakerTest::SetUp();
        good_ = png("a.png", solid(4, 4, 0xFF0000FFu));
        png("b.png", solid(4, 4, 0x00FF00FFu));
        png("wide.png", solid(5, 4, 0x0000FFFFu));
        Rgba many = solid(32, 32, 0xFF);
        for (int i = 0; i < 32 * 32; ++i) {
            many.pixels[4 * i] = static_cast<std::uint8_t>(i);
            many.pixels[4 * i + 1] = static_cast<std::uint8_t>(i >> 8);
        }
        png("many.png", many);
        write("junk.png", "this is no picture\n");
        Bytes whole = readFile(path("a.png"));
        // The first byte of the image data: its chunk's checksum fails.
        const std::string chunks(whole.begin(), whole.end());
        const std::size_t inData = chunks.find("IDAT") + 4;
        ASSERT_LT(inData, whole.size());
        Bytes damaged = whole;
        damaged.at(inData) = static_cast<std::uint8_t>(damaged.at(inData) ^ 0x55);
        write("damaged.png", std::string(damaged.begin(), damaged.end()));
        whole.resize(whole.size() / 2);
        write("cut.png", std::string(whole.begin(), whole.end()));
        ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    }

    void write(const std::string& name, const std::string& bytes) {
        FILE* f = std::fopen(path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    std::string good_;
};

TEST_F(MakerRefusals, EachEndsWithOneLineExitOneAndNoFile) {
    const struct {
        std::vector<std::string> args;
        std::string line;  // the whole line, or its start when it ends in "..."
    } cases[] = {
        {{"a.png", "missing.png"}, "sinuette-make: missing.png: No such file or directory"},
        {{"a.png", "junk.png"}, "sinuette-make: junk.png: ..."},
        {{"cut.png", "a.png"},
         "sinuette-make: cut.png: truncated: the file ends before the picture does"},
        {{"a.png", "damaged.png"}, "sinuette-make: damaged.png: ..."},
        // One picture on threads to spare, its rows counted while it decodes: the count stops
        // where the decoding does.
        {{"--threads", "2", "cut.png"},
         "sinuette-make: cut.png: truncated: the file ends before the picture does"},
        {{"--threads", "2", "damaged.png"}, "sinuette-make: damaged.png: ..."},
        {{"a.png", "sub"}, "sinuette-make: sub: Is a directory"},
        {{"a.png", "b.png", "wide.png"},
         "sinuette-make: wide.png: 5 x 4 pixels, where a.png has 4 x 4"},
        // Pictures decoded on threads, the later bad ones maybe first: the first in order is
        // the one told.
        {{"--threads", "8", "a.png", "b.png", "a.png", "cut.png", "junk.png", "missing.png",
          "wide.png", "damaged.png"},
         "sinuette-make: cut.png: truncated: the file ends before the picture does"},
        {{"--threads", "3", "b.png", "a.png", "wide.png", "a.png", "junk.png", "cut.png"},
         "sinuette-make: wide.png: 5 x 4 pixels, where b.png has 4 x 4"},
        {{"--threads", "4", "--lossless", "many.png", "many.png", "many.png", "junk.png",
          "cut.png"},
         "sinuette-make: many.png: more colours than the 256 of the palette, which --lossless "
         "cannot keep"},
        {{"--lossless", "many.png"},
         "sinuette-make: many.png: more colours than the 256 of the palette, which --lossless "
         "cannot keep"},
        {{"--lossless", "--colors", "2", "a.png", "b.png", "a.png", "wide.png"},
         "sinuette-make: wide.png: 5 x 4 pixels, where a.png has 4 x 4"},
        {{"--frobnicate", "a.png"}, "sinuette-make: --frobnicate: unknown option (see --help)"},
        {{"-x", "a.png"}, "sinuette-make: -x: unknown option (see --help)"},
        {{"--colors", "1", "a.png"},
         "sinuette-make: --colors 1: the number of colours must be from 2 to 256"},
        {{"--colors=257", "a.png"},
         "sinuette-make: --colors 257: the number of colours must be from 2 to 256"},
        {{"--colours", "ten", "a.png"}, "sinuette-make: --colours ten: ..."},
        {{"--threads", "0", "a.png"},
         "sinuette-make: --threads 0: the number of threads must be from 1 to 64"},
        {{"--threads=65", "a.png"},
         "sinuette-make: --threads 65: the number of threads must be from 1 to 64"},
        {{"--fps", "0", "a.png"},
         "sinuette-make: --fps 0: the frame rate must be a number from 0.01 to 100"},
        {{"--fps", "101", "a.png"}, "sinuette-make: --fps 101: ..."},
        {{"--fps", "nan", "a.png"}, "sinuette-make: --fps nan: ..."},
        {{"--fps", "-5", "a.png"}, "sinuette-make: --fps -5: ..."},
        {{"--delay", "65536", "a.png"}, "sinuette-make: --delay 65536: ..."},
        {{"--delay=-1", "a.png"}, "sinuette-make: --delay -1: ..."},
        {{"--loop", "65536", "a.png"}, "sinuette-make: --loop 65536: ..."},
        {{"--dither", "fancy", "a.png"},
         "sinuette-make: --dither fancy: the dither must be none, ordered or fs"},
        {{"--quality", "best", "a.png"},
         "sinuette-make: --quality best: the quality must be high, medium or low"},
        {{"--no-loop=3", "a.png"}, "sinuette-make: --no-loop: takes no value"},
        {{"a.png", "--fps"}, "sinuette-make: --fps: needs a value (see --help)"},
        {{}, "sinuette-make: no pictures given (see --help)"},
        {{"a.png", "-"},
         "sinuette-make: -: the pictures are read twice, so they must be files, not standard "
         "input"},
        {{"--", "-"}, "sinuette-make: -: No such file or directory"},
        {{"--", "--fps"}, "sinuette-make: --fps: No such file or directory"},
    };
    for (const auto& k : cases) {
        // Each once with no file of the output's name, once with one, which must stay as it was.
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(testing::PrintToString(k.args) + (existing ? ", out.gif there" : ""));
            if (existing) write("out.gif", "what was there");
            const auto before = files();
            std::vector<std::string> args = {"-o", "out.gif"};
            args.insert(args.end(), k.args.begin(), k.args.end());
            const MakerRun r = run(args);
            EXPECT_TRUE(r.exitedWith(1)) << r.status;
            EXPECT_EQ(lines(r.err), 1u) << r.err;
            if (k.line.ends_with("...")) {
                EXPECT_TRUE(r.err.starts_with(k.line.substr(0, k.line.size() - 3))) << r.err;
                EXPECT_GT(r.err.size(), k.line.size() - 3 + 1) << "no reason: " << r.err;
            } else {
                EXPECT_EQ(r.err, k.line + "\n");
            }
            EXPECT_EQ(r.out, Bytes{});
            EXPECT_EQ(files(), before);
            if (existing) {
                EXPECT_EQ(text(readFile(path("out.gif"))), "what was there");
                ::unlink(path("out.gif").c_str());
            }
        }
    }
}

TEST_F(MakerRefusals, OutputThatCannotBeWrittenIsNamed) {
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"-o", "nowhere/out.gif", "a.png"},
         "sinuette-make: nowhere/out.gif: No such file or directory"},
        {{"-o", "sub", "a.png"}, "sinuette-make: sub: Is a directory"},
        {{"-o", "/dev/full", "a.png"}, "sinuette-make: /dev/full: No space left on device"},
        {{"--output=", "a.png"},
         "sinuette-make: --output: needs a file name, or - for standard output"},
    };
    const auto before = files();
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.args));
        const MakerRun r = run(k.args);
        EXPECT_TRUE(r.exitedWith(1)) << r.status;
        EXPECT_EQ(r.err, k.line + "\n");
        EXPECT_EQ(files(), before);
    }
    const MakerRun r = run({"a.png"}, [] {
        const int fd = ::open("/dev/full", O_WRONLY);
        ::dup2(fd, STDOUT_FILENO);
    });
    EXPECT_TRUE(r.exitedWith(1)) << r.status;
    EXPECT_EQ(r.err, "sinuette-make: standard output: No space left on device\n");
}

TEST_F(MakerRefusals, StandardOutputUnlessItIsATerminal) {
    // A file, and the same bytes on standard output without -o or with -o -.
    MakerRun r = run({"-o", "out.gif", "a.png", "b.png"});
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    const Bytes file = readFile(path("out.gif"));
    EXPECT_EQ(shownPictures(file).size(), 2u);
    for (const auto& args : {std::vector<std::string>{"a.png", "b.png"},
                             std::vector<std::string>{"a.png", "-o", "-", "b.png"}}) {
        r = run(args);
        EXPECT_TRUE(r.exitedWith(0)) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, file);
    }
    // A picture refused in the first reading: not a byte on standard output.
    r = run({"a.png", "b.png", "junk.png"});
    EXPECT_TRUE(r.exitedWith(1));
    EXPECT_EQ(r.out, Bytes{});
    // Standard output a terminal: refused, and the terminal gets nothing.
    for (const auto& args :
         {std::vector<std::string>{"a.png"}, std::vector<std::string>{"-o", "-", "a.png"}}) {
        Terminal tty;
        r = run(args, [&] { ::dup2(tty.slave, STDOUT_FILENO); });
        EXPECT_TRUE(r.exitedWith(1));
        EXPECT_EQ(r.err,
                  "sinuette-make: standard output: is a terminal: write the GIF to a file with "
                  "-o FILE, or redirect it\n");
        EXPECT_EQ(tty.drain(), "");
    }
    // With -o, a terminal on standard output does not matter.
    Terminal tty;
    r = run({"-o", "tty.gif", "a.png"}, [&] { ::dup2(tty.slave, STDOUT_FILENO); });
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ(shownPictures(readFile(path("tty.gif"))).size(), 1u);
}

TEST_F(MakerRefusals, HelpAndVersionOnStandardOutput) {
    for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                             std::vector<std::string>{"a.png", "--help", "--colors", "9"}}) {
        const MakerRun r = run(args);
        EXPECT_TRUE(r.exitedWith(0));
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(text(r.out).starts_with("Usage: sinuette-make [OPTION]... PICTURE.png...\n"))
            << text(r.out);
        std::istringstream help(text(r.out));
        for (std::string line; std::getline(help, line);)
            EXPECT_LT(line.size(), 80u) << line;
        for (const char* option : {"--output", "--fps", "--delay", "--loop", "--no-loop",
                                   "--colors", "--dither", "--quality", "--lossless", "--smallest",
                                   "--threads", "--quiet", "--help", "--version"})
            EXPECT_NE(text(r.out).find(option), std::string::npos) << option;
    }
    MakerRun r = run({"--version"});
    EXPECT_TRUE(r.exitedWith(0));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(text(r.out), "sinuette-make (sinuette) " SINUETTE_VERSION "\n");
    // An option after them that is wrong still fails.
    r = run({"--help", "--colors", "1"});
    EXPECT_TRUE(r.exitedWith(1));
    EXPECT_EQ(lines(r.err), 1u);
    // Output that fails is said, as any output's.
    r = run({"--help"}, [] {
        const int fd = ::open("/dev/full", O_WRONLY);
        ::dup2(fd, STDOUT_FILENO);
    });
    EXPECT_TRUE(r.exitedWith(1));
    EXPECT_EQ(r.err, "sinuette-make: standard output: No space left on device\n");
}

// Writes bytes to the FIFO at path once a reader has it open, within 20 seconds.
bool feedFifo(const std::string& path, const Bytes& bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int fd = -1;
    while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::fcntl(fd, F_SETFL, 0);
    const bool whole =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return whole;
}

TEST_F(MakerRefusals, EndingSignalRemovesTheTemporary) {
    // The picture is a FIFO nobody writes: the run waits in its first read, with the
    // temporary open beside the output.
    ASSERT_EQ(::mkfifo(path("slow.png").c_str(), 0600), 0);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        write("out.gif", "what was there");
        const auto before = files();
        const Child c = startCommand({MAKER_PATH, "-o", path("out.gif"), path("slow.png")}, [] {});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (files().size() == before.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(files().size(), before.size() + 1) << "no temporary appeared";
        ::kill(c.pid, sig);
        readAll(c.out);
        const std::string err = text(readAll(c.err));
        const int status = wait(c);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(err, "");
        EXPECT_EQ(files(), before);
        EXPECT_EQ(text(readFile(path("out.gif"))), "what was there");
    }
}

TEST_F(MakerRefusals, ProgressOnATerminalForLongWorkOnly) {
    ASSERT_EQ(::mkfifo(path("slow.png").c_str(), 0600), 0);
    const Bytes picture = readFile(path("a.png"));
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "--quiet" : "");
        Terminal tty;
        // The first picture comes late in both passes, so the run lasts well over the half
        // second after which the progress line shows.
        std::thread feeder([&] {
            for (int pass = 0; pass < 2; ++pass) {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                EXPECT_TRUE(feedFifo(path("slow.png"), picture));
            }
        });
        std::vector<std::string> args = {"-o", "out.gif", "slow.png", "b.png", "a.png"};
        if (quiet) args.insert(args.begin(), "-q");
        const MakerRun r = run(args, [&] { ::dup2(tty.slave, STDERR_FILENO); });
        feeder.join();
        EXPECT_TRUE(r.exitedWith(0));
        const std::string shown = tty.drain();
        if (quiet) {
            EXPECT_EQ(shown, "");
        } else {
            // The second pass's first frame comes after 800 ms at least.
            EXPECT_NE(shown.find("\rsinuette-make: writing frame 1 of 3, 53%\x1b[K"),
                      std::string::npos)
                << shown;
            EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << "the line is not erased: " << shown;
            EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
        }
        EXPECT_EQ(shownPictures(readFile(path("out.gif"))).size(), 3u);
    }
    // Quick work on a terminal shows nothing: two small pictures take some milliseconds, but
    // a machine loaded enough can stretch them past the half second, when the line may show.
    Terminal tty;
    const auto start = std::chrono::steady_clock::now();
    const MakerRun r =
        run({"-o", "out.gif", "a.png", "b.png"}, [&] { ::dup2(tty.slave, STDERR_FILENO); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.exitedWith(0));
    const std::string shown = tty.drain();
    if (took < std::chrono::milliseconds(400)) {
        EXPECT_EQ(shown, "");
    }
}

TEST_F(MakerRefusals, ReplacedFileKeepsItsModeAndNewFileFollowsTheUmask) {
    write("old.gif", "what was there");
    ASSERT_EQ(::chmod(path("old.gif").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("old.gif", path("link.gif").c_str()), 0);
    struct stat st {};
    // Through the link, the file it leads to is replaced and the link stays.
    MakerRun r = run({"-o", "link.gif", "a.png"});
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    ASSERT_EQ(::lstat(path("link.gif").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(path("old.gif").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(shownPictures(readFile(path("old.gif"))).size(), 1u);
    for (const mode_t mask : {022, 077}) {
        r = run({"-o", "new" + std::to_string(mask) + ".gif", "a.png"}, [mask] { ::umask(mask); });
        ASSERT_TRUE(r.exitedWith(0)) << r.err;
        ASSERT_EQ(::stat(path("new" + std::to_string(mask) + ".gif").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"a.png", "b.png", "cut.png", "damaged.png",
                                                 "junk.png", "link.gif", "many.png", "new18.gif",
                                                 "new63.gif", "old.gif", "sub", "wide.png"}));
}

}  // namespace
