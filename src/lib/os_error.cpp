#include "lib/os_error.h"

#include <array>
#include <cstring>

namespace lumbra {

std::string os_error_text(int error_number)
{
    std::array<char, 256> buffer {};
    // The GNU strerror_r returns the description, which may or may not live in the buffer.
    char const* description = strerror_r(error_number, buffer.data(), buffer.size());
    return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

}
