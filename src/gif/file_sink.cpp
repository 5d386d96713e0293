#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "sinuette/sink.h"

namespace sinuette::gif {

FileSink::FileSink(const char* path) {
    do {
        fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) status_ = Status{Failure::open, -1, errno};
}

FileSink::~FileSink() {
    if (fd_ >= 0) ::close(fd_);
}

FileSink::FileSink(FileSink&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}

FileSink& FileSink::operator=(FileSink&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        status_ = other.status_;
    }
    return *this;
}

ByteSink FileSink::sink() {
    // The fd sink does the writing; the first failure is kept for close to report.
    return [this, write = fdSink(fd_)](Bytes bytes) {
        if (!status_.ok()) return status_;
        status_ = write(bytes);
        return status_;
    };
}

Status FileSink::close() {
    if (fd_ < 0) return status_;
    // close(2) may report a write that failed late (a full disk over NFS, say). The
    // descriptor is gone whatever it answers, so it is not closed again after EINTR.
    if (::close(std::exchange(fd_, -1)) != 0 && status_.ok())
        status_ = Status{Failure::write, -1, errno};
    return status_;
}

}  // namespace sinuette::gif
