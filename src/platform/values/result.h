/*
 * Carries either a value or an Error in one object, so callers test is_error() or the bool
 * conversion before reading. The general template holds the value at variant index 0 and the error
 * at index 1; the void form keeps an Error beside a failure flag.
 */
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Error {
    std::string message;
};

// A value or an error. Errors are values: nothing in the program throws across its own interfaces.
template <typename T> class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function can return either a T or an Error directly.
    Result(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_storage(std::in_place_index<1>, std::move(error))
    {
    }

    bool is_error() const { return m_storage.index() == 1; }
    explicit operator bool() const { return !is_error(); }

    // std::get throws std::bad_variant_access when the error is held, so callers check first.
    T& value() & { return std::get<0>(m_storage); }
    T const& value() const& { return std::get<0>(m_storage); }
    T release_value() { return std::move(std::get<0>(m_storage)); }
    Error const& error() const { return std::get<1>(m_storage); }
    Error release_error() { return std::move(std::get<1>(m_storage)); }

private:
    std::variant<T, Error> m_storage;
};

template <> class [[nodiscard]] Result<void> {
public:
    // A default-constructed Result<void> means success.
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }

    bool is_error() const { return m_failed; }
    explicit operator bool() const { return !m_failed; }
    Error const& error() const { return m_error; }
    Error release_error() { return std::move(m_error); }

private:
    Error m_error;
    bool m_failed { false };
};

}
