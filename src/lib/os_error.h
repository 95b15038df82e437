#pragma once

#include <string>

namespace lumbra {

// The operating system's text for an error number: "{description} (os error {number})", as in
// "Permission denied (os error 13)".
std::string os_error_text(int error_number);

}
