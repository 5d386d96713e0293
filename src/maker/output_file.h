// Where the GIF goes: standard output, or a file that appears under its name only whole.
//
// A file is written to a temporary name beside it (in the same directory, so that the rename
// stays on one file system) and renamed over the name only when the animation is complete: a
// failure, or an interrupt, leaves no partial file under the name, and the temporary is
// removed. An existing file that is not a regular one (/dev/null, a pipe) is written in place.
#pragma once

#include <string>

#include "maker/problem.h"
#include "sinuette/sink.h"

namespace sinuette::maker {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();  // removes the temporary unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens path, or standard output for "-", which must not be a terminal: a GIF is binary.
    Outcome open(const std::string& path);

    // Writes to what open opened. Valid while this lives.
    gif::ByteSink sink();

    // The name to tell in a problem: the path given, or "standard output".
    const std::string& name() const { return name_; }

    // Closes the file and renames the temporary over the name.
    Outcome commit();
    // Closes the file and removes the temporary: nothing is left of the work.
    void abandon();

  private:
    Outcome openTemporary(const std::string& target, int mode);

    std::string name_;
    std::string target_;     // the file the temporary is renamed to
    std::string temporary_;  // empty when writing in place or to standard output
    int fd_ = -1;
    bool ownsFd_ = false;
    gif::Status written_;
};

}  // namespace sinuette::maker
