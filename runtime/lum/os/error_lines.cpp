#include "lum/os/error_lines.h"

#include <unistd.h>

#include "lum/os/write_all.h"

namespace lum::os {

line_queue& error_lines() {
    // Never destroyed: threads may report until the process ends.
    static line_queue* lines = new line_queue(error_pieces_kept, "\n", [](std::string const& piece) {
        write_all(STDERR_FILENO, piece);
    });
    return *lines;
}

}  // namespace lum::os
