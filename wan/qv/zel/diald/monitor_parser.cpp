/*
 * Cuts the monitor's byte stream into lines and passes state names and messages to the handlers;
 * the unfinished line and the mode are kept between calls, so a report may be split anywhere.
 */
#include "qv/zel/diald/monitor_parser.h"

#include "qv/zel/read_line.h"

namespace qv::zel::diald {

void monitor_parser::reset() {
    buffer_.clear();
    mode_ = idle;
}

void monitor_parser::feed(char const* bytes, std::size_t length, handlers const& to) {
    buffer_.append(bytes, length);
    std::string line;
    while (read_line(buffer_, line)) {
        if (line.empty())
            continue;
        if (line == "STATE") {
            mode_ = state_name;
            continue;
        }
        if (line == "MESSAGE") {
            mode_ = message;
            continue;
        }
        switch (mode_) {
        case state_name:
            mode_ = after_state;
            if (to.state)
                to.state(line);
            break;
        // Drops the line after a state name, unless it is a keyword, which was caught above.
        case after_state:
            mode_ = idle;
            break;
        case message:
            mode_ = idle;
            if (to.message)
                to.message(line);
            break;
        case idle:
            break;
        }
    }
}

}  // namespace qv::zel::diald
