#include "maker/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace sinuette::maker {

namespace {

// The temporary being written, for the signal handler to remove: a signal that ends the run
// must not leave it behind. Set with the ending signals blocked.
const char* volatile pendingTemporary = nullptr;

void removeTemporaryAndDie(int sig) {
    if (const char* path = pendingTemporary) ::unlink(path);
    // The handler was reset to the default on entry: the signal now ends the process as it
    // would have, so that the parent sees how it ended.
    ::raise(sig);
}

void catchEndingSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = removeTemporaryAndDie;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        // A signal the parent left ignored stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<int>(mask);
}

int closeFd(int fd) {
    // The descriptor is gone whatever close answers, so it is not closed again after EINTR.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace

OutputFile::~OutputFile() { abandon(); }

Outcome OutputFile::open(const std::string& path) {
    if (path == "-") {
        name_ = "standard output";
        if (::isatty(STDOUT_FILENO) != 0) {
            return Problem{name_,
                           "is a terminal: write the GIF to a file with -o FILE, or "
                           "redirect it"};
        }
        fd_ = STDOUT_FILENO;
        return std::nullopt;
    }
    name_ = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Problem{path, std::strerror(EISDIR)};
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe: it is no file to leave half-written, nor to rename over.
            do {
                fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            } while (fd_ < 0 && errno == EINTR);
            if (fd_ < 0) return Problem{path, std::strerror(errno)};
            ownsFd_ = true;
            return std::nullopt;
        }
        // An existing file keeps its permissions; through a symbolic link, the file it leads
        // to is replaced, and the link stays.
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr)
            return Problem{path, std::strerror(errno)};
        return openTemporary(resolved, static_cast<int>(st.st_mode & 07777));
    }
    if (errno != ENOENT) return Problem{path, std::strerror(errno)};
    return openTemporary(path, 0666 & ~currentUmask());
}

Outcome OutputFile::openTemporary(const std::string& target, int mode) {
    catchEndingSignals();
    std::string name = directoryOf(target) + "/." + baseOf(target) + ".XXXXXX";
    // Blocked while the name is made and published, so that a signal either finds no
    // temporary or finds its whole name.
    sigset_t ending, old;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&ending, sig);
    ::sigprocmask(SIG_BLOCK, &ending, &old);
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    const int error = errno;
    if (fd >= 0) {
        temporary_ = std::move(name);
        pendingTemporary = temporary_.c_str();
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) return Problem{name_, std::strerror(error)};
    fd_ = fd;
    ownsFd_ = true;
    target_ = target;
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
        const int chmodError = errno;
        abandon();
        return Problem{name_, std::strerror(chmodError)};
    }
    return std::nullopt;
}

gif::ByteSink OutputFile::sink() {
    // The first failure is kept, for commit to report.
    return [this, write = gif::fdSink(fd_)](gif::Bytes bytes) {
        if (!written_.ok()) return written_;
        written_ = write(bytes);
        return written_;
    };
}

Outcome OutputFile::commit() {
    if (!written_.ok()) {
        const int error = written_.errnum;
        abandon();
        return Problem{name_, std::strerror(error)};
    }
    if (ownsFd_) {
        ownsFd_ = false;
        if (const int error = closeFd(std::exchange(fd_, -1)); error != 0) {
            abandon();
            return Problem{name_, std::strerror(error)};
        }
    }
    if (!temporary_.empty()) {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            const int error = errno;
            abandon();
            return Problem{name_, std::strerror(error)};
        }
        pendingTemporary = nullptr;
        temporary_.clear();
    }
    return std::nullopt;
}

void OutputFile::abandon() {
    if (ownsFd_) {
        ownsFd_ = false;
        closeFd(std::exchange(fd_, -1));
    }
    if (!temporary_.empty()) {
        pendingTemporary = nullptr;
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace sinuette::maker
