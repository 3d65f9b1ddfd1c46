#include "lum/command/terminal/in.h"

#include <algorithm>

namespace lum::command::terminal {

using lum::os::pipe::errors;

in::in(int buffer_size, char const* terminal_type)
    : type_(terminal_type ? terminal_type : ""), pipe_(buffer_size) {
    // A full pipe makes the writer wait for room instead of offering the
    // rest again at once.
    pipe_.set_writer(true, 0);
}

int in::write(unsigned char const* data, int n) {
    int taken = 0;
    while (taken < n && !terminated()) {
        // Only this thread adds bytes, so the room seen here can only grow
        // until the write below: a write of at most that much never waits,
        // and a one-byte write waits for room and takes all or nothing.
        int room = pipe_.size() - pipe_.byte_count();
        int chunk = room > 0 ? std::min(room, n - taken) : 1;
        try {
            taken += pipe_.write(data + taken, chunk);
        } catch (errors e) {
            if (e != lum::os::pipe::interrupted)
                break;   // terminated, or no buffer to write into
        }
    }
    return taken;
}

int in::read(unsigned char* buffer, int n) { return pipe_.read(buffer, n); }

int in::check_char() {
    reader_restore restore{pipe_};
    pipe_.set_reader(false, 0);
    unsigned char b;
    return pipe_.read(&b, 1) == 1 ? b : -1;
}

int in::get_char(unsigned long timeout_us) {
    reader_restore restore{pipe_};
    pipe_.set_reader(true, timeout_us);
    unsigned char b;
    return pipe_.read(&b, 1) == 1 ? b : -1;
}

void in::flush() { pipe_.flush(); }

void in::terminate() { pipe_.terminate(); }

void in::interrupt() {
    pipe_.interrupt_writer();
    pipe_.interrupt_reader();
}

bool in::terminated() const { return pipe_.reader_state() == lum::os::pipe::terminated; }

}  // namespace lum::command::terminal
