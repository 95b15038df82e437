#pragma once

#include <string>
#include <string_view>

namespace platform {

// Replaces every occurrence of `from` in `text`, scanning on after each replacement.
inline void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto position = text.find(from); position != std::string::npos; position = text.find(from, position)) {
        text.replace(position, from.size(), to);
        position += to.size();
    }
}

}
