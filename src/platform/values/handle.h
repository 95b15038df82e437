#pragma once

#include <memory>

namespace platform {

template <auto Free> struct FreeWith {
    template <typename T> void operator()(T* p) const noexcept { Free(p); }
};

// An owning pointer to a C object released with the given function.
template <typename T, auto Free> using Handle = std::unique_ptr<T, FreeWith<Free>>;

// Closes a file descriptor on scope exit.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd { -1 };
};

}
