// The progress line: shown on standard error when it is a terminal and the work lasts long
// enough for a user to wonder, redrawn in place, and erased when the work ends.
#pragma once

#include <chrono>

namespace sinuette::maker {

class Progress {
  public:
    // enabled: standard error is a terminal and the user did not ask for quiet.
    Progress(bool enabled, int frames);
    ~Progress() { clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Frame `frame` (from 0) of the given pass (1: reading the colours, 2: writing) is done.
    void update(int pass, int frame);
    // Erases the line, if one was shown, so that a message can take its place.
    void clear();

  private:
    using Clock = std::chrono::steady_clock;

    bool enabled_;
    int frames_;
    Clock::time_point start_;
    Clock::time_point lastShown_;
    bool shown_ = false;
};

}  // namespace sinuette::maker
