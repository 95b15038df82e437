#pragma once

#include "platform/values/handle.h"
#include "platform/values/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Bytes that a call carries already decoded: a memory file that the web process wrote and that can no longer
// change, sealed against writing, shrinking and growing, so that the sender can neither alter the bytes under the
// reader nor cut them short. The program never maps it: its bytes go from the file to their destination in the
// kernel. The sender shares the file's position, so it is only ever read at explicit offsets.
struct SealedFile {
    UniqueFd fd;
    std::uint64_t size { 0 };

    // Takes a file after checking its seals and reading its size, without reading any of its bytes; any other file
    // is refused, and closed.
    static Result<SealedFile> adopt(UniqueFd);
};

// Decodes a bulk member's Base64 text piece by piece into a memory file, sealed once the text is complete. Every
// piece but the last holds whole groups without padding; the pieces together must be text that decode_base64
// accepts whole, so that a text refused here is refused, with its own message, by the shell's decoder.
class SealedBase64Writer {
public:
    Result<void> add(std::string_view piece, bool last);
    // The sealed file of the decoded bytes, once the last piece came; the writer is empty afterwards.
    Result<UniqueFd> finish();
    void clear();

private:
    UniqueFd m_file;
    std::string m_scratch;
    bool m_complete { false };
};

}
