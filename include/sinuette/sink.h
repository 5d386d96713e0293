/// \file
/// Where the bytes of a stream go: one function that takes them all or reports why not.
#pragma once

#include "sinuette/language.h"

#include <cstdint>
#include <functional>
#include <span>

#include "sinuette/status.h"

namespace sinuette::gif {

/// Bytes handed to a sink, valid for the call only.
using Bytes = std::span<const std::uint8_t>;

/// Consumes every byte it is given, or returns a failure, such as writeFailure(errno). A sink
/// must not throw; the writers catch what one throws and report Failure::sinkThrew.
using ByteSink = std::function<Status(Bytes)>;

/// A sink on a file descriptor, by write(2). It carries on after a short write, retries when a
/// signal interrupts, and waits with poll(2) while a non-blocking descriptor is full. The
/// descriptor stays the caller's: the sink never closes it.
ByteSink fdSink(int fd);

/// A file opened by name for writing: created if missing (mode 0666 before the umask) and
/// truncated if there, and not inherited by programs the process starts (O_CLOEXEC).
///
/// \code
/// gif::FileSink file("out.gif");
/// gif::Writer writer(file.sink(), screen);   // a failed open is reported by the writer too
/// ... writer.add(frame) ...
/// gif::Status st = writer.finish();
/// if (gif::Status closed = file.close(); st.ok()) st = closed;
/// \endcode
class FileSink {
  public:
    /// Opens the file at path; status() says whether it could.
    explicit FileSink(const char* path);
    ~FileSink();                                     ///< closes the file if close was not called
    FileSink(FileSink&& other) noexcept;             ///< takes over other's file
    FileSink& operator=(FileSink&& other) noexcept;  ///< closes this file, takes other's
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    /// Success, or Failure::open with the errno of open(2).
    const Status& status() const { return status_; }
    /// A sink that writes to the file, or returns the open's failure. It refers to this
    /// FileSink, which must outlive it.
    ByteSink sink();
    /// Closes the file: the first failure of the open, a write through sink() or close(2)
    /// (Failure::write with its errno), else success. Later calls return the same.
    Status close();

  private:
    int fd_ = -1;
    Status status_;
};

}  // namespace sinuette::gif
