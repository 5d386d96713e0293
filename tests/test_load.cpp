// The program under load: many runs at once, and many runs one after another.
#include <poll.h>

#include <string_view>
#include <unordered_set>

#include "child_process.h"

namespace {

TEST(Load, HundredRunsAtOnceAllWriteWholeStreams) {
    constexpr int runs = 100;
    std::vector<Child> children;
    for (int i = 0; i < runs; ++i)
        children.push_back(start([] {}));
    // Read every pipe as it fills, so that no child waits on a full pipe for long.
    std::vector<Bytes> out(runs), err(runs);
    std::vector<pollfd> fds;
    for (int i = 0; i < runs; ++i) {
        fds.push_back({children[static_cast<std::size_t>(i)].out, POLLIN, 0});
        fds.push_back({children[static_cast<std::size_t>(i)].err, POLLIN, 0});
    }
    std::size_t open = fds.size();
    while (open > 0) {
        ASSERT_GE(::poll(fds.data(), fds.size(), 60000), 1) << "no child wrote for a minute";
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            std::uint8_t buf[65536];
            const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                Bytes& into = k % 2 == 0 ? out[k / 2] : err[k / 2];
                into.insert(into.end(), buf, buf + n);
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    for (int i = 0; i < runs; ++i) {
        const int status = wait(children[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(WIFEXITED(status)) << "run " << i;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "run " << i;
        EXPECT_EQ(text(err[static_cast<std::size_t>(i)]), "") << "run " << i;
        expectWholeFigure(out[static_cast<std::size_t>(i)]);
    }
}

TEST(Load, ThreeHundredRunsGiveThreeHundredStreams) {
    // Each run draws its frequency anew, so no two streams are alike. Streams are told apart
    // by a 64-bit hash of their bytes: equal streams always collide.
    std::unordered_set<std::size_t> streams;
    for (int i = 0; i < 300; ++i) {
        const Child c = start([] {});
        Bytes out = readAll(c.out);
        readAll(c.err);
        const int status = wait(c);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << i;
        streams.insert(std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(out.data()), out.size())));
    }
    EXPECT_EQ(streams.size(), 300u);
}

}  // namespace
