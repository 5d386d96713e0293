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

// Counts a picture's rows while the rest of it decodes, on a thread of its own: the rows told
// of by the reader are counted in order, into the palette's count `part` and, unless the
// animation's colours are already known too many, the picture's distinct colours, which come
// out as if the picture were counted whole once decoded.
class CountWhileDecoding final : public RowsDecoded {
  public:
    CountWhileDecoding(PaletteStep& step, int part, ExactColours* colours, const Picture& picture)
        : step_(step), part_(part), colours_(colours), picture_(picture) {}
    ~CountWhileDecoding() { finish(true); }
    CountWhileDecoding(const CountWhileDecoding&) = delete;
    CountWhileDecoding& operator=(const CountWhileDecoding&) = delete;

    // false: no thread to be had, and nothing is counted.
    bool start() {
        try {
            thread_ = std::thread(&CountWhileDecoding::work, this);
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    void ready(int rows) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = rows;
        changed_.notify_one();
    }
    // Once the reader is done: counts what is left of the rows told of (none if abandoned,
    // for a picture that did not decode) and gives the count's failure, or nullptr.
    const char* finish(bool abandon) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            abandoned_ = abandon;
        }
        changed_.notify_one();
        if (thread_.joinable()) thread_.join();
        return failure_;
    }

  private:
    void work() {
        int counted = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return done_ || ready_ > counted; });
            if (abandoned_ || (ready_ == counted && done_)) return;
            const int rows = ready_;
            lock.unlock();
            if (colours_ != nullptr) colours_->addRows(picture_, counted, rows);
            if (failure_ == nullptr) failure_ = step_.countRows(picture_, counted, rows, part_);
            counted = rows;
            lock.lock();
        }
    }

    PaletteStep& step_;
    int part_;
    ExactColours* colours_;
    const Picture& picture_;
    const char* failure_ = nullptr;  // the counting thread's until it is joined
    std::mutex mutex_;
    std::condition_variable changed_;
    int ready_ = 0;
    bool done_ = false;
    bool abandoned_ = false;
    std::thread thread_;  // last: joined before the rest goes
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
    bool countWhileDecoding_ = false;  // a thread more for each part, to count as it decodes
    std::vector<Picture> buffers_;     // one for each part, when there are more than two pictures
    std::vector<Result> results_;      // picture k's in results_[k % window]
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
    const bool exact = !tooManyColours_.load(std::memory_order_relaxed);
    bool counted = false;
    try {
        if (countWhileDecoding_) {
            CountWhileDecoding counting(step_, part, exact ? &r.colours : nullptr, picture);
            if (counting.start()) {
                r.problem = readPng(inputs_[k].c_str(), picture, &counting);
                r.countFailure = counting.finish(r.problem.has_value());
                counted = true;
            }
        }
        if (!counted) r.problem = readPng(inputs_[k].c_str(), picture);
    } catch (const std::bad_alloc&) {
        r.outOfMemory = true;
    }
    if (!r.problem && !r.outOfMemory) {
        r.width = picture.width;
        r.height = picture.height;
        if (!counted) {
            if (exact) r.colours.add(picture);
            r.countFailure = step_.count(picture, part);
        }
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
    // With threads to spare, each picture's rows are counted as they decode.
    countWhileDecoding_ = threads >= 2 * parts_;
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
