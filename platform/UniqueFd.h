#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <utility>

// Owns one file descriptor and closes it when it goes, on every path out of a function.
// Move-only: exactly one owner closes a descriptor. -1 means "none".
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the descriptor held (if any) and takes `fd`.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

    // Closes now and says whether close() succeeded, for writers that must know the data
    // reached the file. True when nothing was held.
    bool close() noexcept {
        if (fd_ < 0) return true;
        return ::close(std::exchange(fd_, -1)) == 0;
    }

private:
    int fd_ = -1;
};

// Both ends of a new pipe; none when the system refuses one.
struct PipeEnds {
    UniqueFd read;
    UniqueFd write;
};

inline std::optional<PipeEnds> makePipe(int flags = O_CLOEXEC) {
    int ends[2];
    if (::pipe2(ends, flags) != 0) return std::nullopt;
    return PipeEnds{UniqueFd(ends[0]), UniqueFd(ends[1])};
}
