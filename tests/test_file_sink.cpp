// The sink that writes to a file by name: what it creates, and the errno of each failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sinuette/gif.h>

#include "giflib_judge.h"

namespace {

// A directory of the test's own under the temporary directory, removed with what is in it
// when the test ends.
class ScratchDir {
  public:
    // mkdtemp overwrites the six X's in place, so path_ must hold the template in a writable
    // buffer before the call; afterwards it holds the name of the directory made.
    ScratchDir() : path_(::testing::TempDir() + "sinuette-file-sink-XXXXXX") {
        EXPECT_NE(::mkdtemp(path_.data()), nullptr);
    }
    // The error_code overload reports a failed removal through its argument, so nothing is thrown
    // out of the destructor.
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same directory a second time, possibly while the other object's test
    // still uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::array<gif::Color, 2> two = {gif::rgb8(255, 255, 255), gif::rgb8(0, 0, 0)};

TEST(FileSink, WritesAWholeGifFrameByFrameAndTruncatesWhatWasThere) {
    const ScratchDir dir;
    const std::string path = dir.path() + "/out.gif";
    {
        // The inner block closes the stream, so all 100000 old bytes are on disk before the sink
        // opens the same path.
        std::ofstream old(path);
        old << std::string(100000, 'x');
    }
    // The umask belongs to the whole process, so it is changed only around the constructor that
    // opens the file and then put back.
    const mode_t mask = ::umask(022);
    gif::FileSink file(path.c_str());
    ::umask(mask);
    ASSERT_TRUE(file.status().ok());
    gif::Status st;
    {
        gif::Writer w(file.sink(), gif::Screen{.width = 4, .height = 4});
        const std::vector<std::uint8_t> px(16, 1);
        // The loop stops at the first failed frame and finish is skipped, so st still holds that
        // failure for the message below.
        for (int i = 0; i < 3 && st.ok(); ++i)
            st = w.add(gif::FrameView{
                .bounds = {0, 0, 4, 4}, .pixels = px, .stride = 4, .palette = two, .delay = 5});
        if (st.ok()) st = w.finish();
    }
    ASSERT_TRUE(st.ok()) << gif::describe(st);
    ASSERT_TRUE(file.close().ok());
    const std::vector<std::uint8_t> bytes = contents(path);
    // Had the old content survived, the file would still be at least 100000 bytes long.
    ASSERT_LT(bytes.size(), 1000u);
    const std::optional<DecodedGif> d = decodeWithGiflib(bytes);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->frames.size(), 3u);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // An existing file keeps its mode; a new one gets 0666 less the umask.
    const std::string fresh = path + ".new";
    {
        const mode_t old = ::umask(027);
        gif::FileSink made(fresh.c_str());
        ::umask(old);
        ASSERT_TRUE(made.close().ok());
    }
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode. 0666 with the bits of 027 cleared is 0640.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(FileSink, ReportsTheErrnoOfItsOpenAndOfItsWrites) {
    const ScratchDir dir;
    gif::FileSink missing((dir.path() + "/no/such/dir/out.gif").c_str());
    EXPECT_EQ(missing.status().failure, gif::Failure::open);
    EXPECT_EQ(missing.status().errnum, ENOENT);
    EXPECT_EQ(gif::describe(missing.status()),
              "cannot open the output file: No such file or directory");
    const std::uint8_t byte = 0;
    // After a failed open the sink can still be called: the write and the close both give the open
    // failure again.
    EXPECT_EQ(missing.sink()(gif::Bytes(&byte, 1)).failure, gif::Failure::open);
    EXPECT_EQ(missing.close().failure, gif::Failure::open);

    // On Linux this device opens normally but fails each write with ENOSPC, which gives a write
    // error without filling a disk.
    gif::FileSink full("/dev/full");
    ASSERT_TRUE(full.status().ok());
    gif::Writer w(full.sink(), gif::Screen{.width = 1, .height = 1});
    const std::uint8_t px = 0;
    const gif::Status st = w.add(gif::FrameView{
        .bounds = {0, 0, 1, 1}, .pixels = std::span(&px, 1), .stride = 1, .palette = two});
    EXPECT_EQ(st.failure, gif::Failure::write);
    EXPECT_EQ(st.errnum, ENOSPC);
    EXPECT_EQ(st.frame, 0);
    EXPECT_EQ(full.close().errnum, ENOSPC) << "close reports the first failure";
    EXPECT_EQ(full.close().errnum, ENOSPC) << "and again";
}

TEST(FileSink, TheDescriptorIsNotInherited) {
    const ScratchDir dir;
    const std::string path = dir.path() + "/cloexec.gif";
    gif::FileSink file(path.c_str());
    ASSERT_TRUE(file.status().ok());
    // The sink's descriptor is the lowest one open after the test's own: find it by its path.
    bool found = false;
    // Descriptors 0 to 2 are the standard streams, so the search starts at 3.
    for (int fd = 3; fd < 1024 && !found; ++fd) {
        char link[4096];
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        // readlink adds no terminating zero, so the string compared below is built from the
        // returned length.
        const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        if (std::string(link, static_cast<std::size_t>(n)) != path) continue;
        found = true;
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    // Without this check, a search that matched no descriptor would pass without testing the flag.
    EXPECT_TRUE(found);
}

}  // namespace
