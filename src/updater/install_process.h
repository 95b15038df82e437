#pragma once

#include "platform/values/result.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::updater {

// A growable byte buffer for secrets: every copy it makes while growing is wiped, and so is its content when it goes
// away.
class SecretBuffer {
public:
    SecretBuffer() = default;
    SecretBuffer(SecretBuffer const&) = delete;
    SecretBuffer& operator=(SecretBuffer const&) = delete;
    ~SecretBuffer();

    void append(std::span<char const>);
    std::span<char const> bytes() const { return { m_data.get(), m_size }; }
    std::size_t size() const { return m_size; }

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_size { 0 };
    std::size_t m_capacity { 0 };
};

// The bytes without leading and trailing white space.
std::span<char const> trim_white_space(std::span<char const>);

struct ProgramRun {
    // False when the program could not be found or started; start_error then holds the error number.
    bool started { false };
    int start_error { 0 };
    // True when the program exited normally with status 0.
    bool succeeded { false };
};

struct ProgramIo {
    // When set, the program's standard input is a pipe that receives these bytes and is then closed. Otherwise the
    // standard input is inherited.
    std::optional<std::span<char const>> input;
    // When set, the program's standard output is collected here. Otherwise it is inherited.
    SecretBuffer* output { nullptr };
};

// Starts the program (never through a shell) and waits for it. The program is found the way execvp finds it: a name
// with a slash is taken as it is; otherwise each entry of the search path (an empty entry meaning the current
// directory) is tried in order, and without a search path the system's default one is used. Errors are failures after
// the program has started: writing its input or waiting for it, as the operating system's error text.
platform::Result<ProgramRun> run_program(
    std::vector<std::string> const& argv, std::optional<std::string> const& search_path, ProgramIo io = {});

} // namespace lumbra::updater
