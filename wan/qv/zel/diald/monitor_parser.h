// diald's reports on the monitor FIFO, split into lines: "STATE" is
// followed by a state name and one more line, "MESSAGE" by a message;
// empty lines are skipped, anything else is ignored.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace qv::zel::diald {

class monitor_parser {
public:
    enum modes : int { idle = 0, state_name = 1, after_state = 2, message = 3 };

    struct handlers {
        std::function<void(std::string const& name)> state;
        std::function<void(std::string const& line)> message;
    };

    // Takes the bytes; complete lines go to the handlers as they come.
    void feed(char const* bytes, std::size_t length, handlers const& to);
    modes mode() const { return mode_; }
    void reset();

private:
    std::string buffer_;   // text not yet ended by a line end
    modes mode_ = idle;
};

}  // namespace qv::zel::diald
