#include "maker/first_pass.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "maker/png_reader.h"

namespace sinuette::maker {

namespace {

// What the checks need of one picture, made by whichever thread decoded it.
struct Result {
    bool ready = false;
    Outcome problem;           // the picture does not decode
    bool outOfMemory = false;  // not even for the problem's text
    const char* countFailure = nullptr;
    int width = 0;
    int height = 0;
    ExactColours colours;  // its distinct colours, unless the animation's are known too many

    Result(int limit, int alphaThreshold) : colours(limit, alphaThreshold) {}
};

class FirstPass {
  public:
    FirstPass(const Options& options, PaletteStep& step, Picture (&pictures)[2])
        : options_(options), inputs_(options.inputs), step_(step), pictures_(pictures) {}

    ~FirstPass() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    FirstPass(const FirstPass&) = delete;
    FirstPass& operator=(const FirstPass&) = delete;

    Outcome run(ExactColours& exact, Picture& first, Progress& progress);

  private:
    // Decodes and counts the next picture, as thread `part`; called and returning with the
    // lock held, which it lets go of meanwhile.
    void takeNext(int part, std::unique_lock<std::mutex>& lock);
    void work(int part);

    const Options& options_;
    const std::vector<std::string>& inputs_;
    PaletteStep& step_;
    Picture (&pictures_)[2];
    int parts_ = 1;
    std::vector<Picture> buffers_;  // one for each part, when there are more than two pictures
    std::vector<Result> results_;   // picture k's in results_[k % window]
    std::atomic<bool> tooManyColours_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;     // the next picture to take
    std::size_t checked_ = 0;  // the pictures checked, in order
    bool stop_ = false;
    std::vector<std::thread> threads_;  // last: joined before the memory they use goes
};

void FirstPass::takeNext(int part, std::unique_lock<std::mutex>& lock) {
    const std::size_t k = next_++;
    Result& r = results_[k % results_.size()];
    lock.unlock();
    Picture& picture =
        inputs_.size() <= 2 ? pictures_[k] : buffers_[static_cast<std::size_t>(part)];
    r.countFailure = nullptr;
    r.outOfMemory = false;
    r.colours.clear();
    try {
        r.problem = readPng(inputs_[k].c_str(), picture);
    } catch (const std::bad_alloc&) {
        r.outOfMemory = true;
    }
    if (!r.problem && !r.outOfMemory) {
        r.width = picture.width;
        r.height = picture.height;
        if (!tooManyColours_.load(std::memory_order_relaxed)) r.colours.add(picture);
        r.countFailure = step_.count(picture, part);
    }
    lock.lock();
    r.ready = true;
    changed_.notify_all();
}

void FirstPass::work(int part) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] {
            return stop_ || next_ >= inputs_.size() || next_ < checked_ + results_.size();
        });
        if (stop_ || next_ >= inputs_.size()) return;
        takeNext(part, lock);
    }
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

Outcome FirstPass::run(ExactColours& exact, Picture& first, Progress& progress) {
    const std::size_t n = inputs_.size();
    const int threads = options_.threadsChosen();
    parts_ = static_cast<int>(std::min<std::size_t>(
        static_cast<std::size_t>(std::clamp(threads, 1, maxFirstPassThreads)), n));
    const PaletteSettings settings = options_.paletteSettings();
    try {
        if (n > 2) buffers_.resize(static_cast<std::size_t>(parts_));
        const std::size_t window = 2 * static_cast<std::size_t>(parts_);
        results_.reserve(window);
        for (std::size_t i = 0; i < window; ++i)
            results_.emplace_back(settings.colours, settings.alphaThreshold);
    } catch (const std::bad_alloc&) {
        return memoryExhausted(inputs_[0]);
    }
    if (const char* reason = step_.setCountParts(parts_)) return Problem{inputs_[0], reason};
    try {
        for (int part = 1; part < parts_; ++part)
            threads_.emplace_back(&FirstPass::work, this, part);
    } catch (const std::system_error&) {
        // Fewer threads: the calling one decodes what no other takes.
    } catch (const std::bad_alloc&) {
    }

    for (std::size_t i = 0; i < n; ++i) {
        std::unique_lock<std::mutex> lock(mutex_);
        Result& r = results_[i % results_.size()];
        while (!r.ready) {
            if (next_ == i) {
                takeNext(0, lock);
            } else {
                changed_.wait(lock);
            }
        }
        lock.unlock();
        if (r.outOfMemory) return memoryExhausted(inputs_[i]);
        if (r.problem) return r.problem;
        if (i == 0) {
            first.width = r.width;
            first.height = r.height;
        } else if (r.width != first.width || r.height != first.height) {
            return Problem{inputs_[i], sizeText(r.width, r.height) + " pixels, where " +
                                           inputs_[0] + " has " +
                                           sizeText(first.width, first.height)};
        }
        const bool fitted = exact.fit();
        exact.merge(r.colours);
        if (!exact.fit()) tooManyColours_.store(true, std::memory_order_relaxed);
        if (options_.lossless && fitted && !exact.fit()) {
            return Problem{inputs_[i], "more colours than the " + std::to_string(settings.colours) +
                                           " of the palette, which --lossless cannot keep"};
        }
        if (r.countFailure) return Problem{inputs_[i], r.countFailure};
        progress.update(1, static_cast<int>(i));
        lock.lock();
        r.ready = false;
        checked_ = i + 1;
        changed_.notify_all();
    }
    return std::nullopt;
}

}  // namespace

Outcome countColours(const Options& options, PaletteStep& step, ExactColours& exact,
                     Picture (&pictures)[2], Picture& first, Progress& progress) {
    FirstPass pass(options, step, pictures);
    return pass.run(exact, first, progress);
}

}  // namespace sinuette::maker
