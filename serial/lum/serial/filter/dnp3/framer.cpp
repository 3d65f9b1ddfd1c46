/*
 * Runs each direction's bytes through its own parser and passes each complete frame on in a new
 * buffer from the pool. A frame may span several input buffers, as the parser keeps its partial
 * bytes between calls. The input is released only after the loop, since bytes points into it.
 */
#include "lum/serial/filter/dnp3/framer.h"

#include <cstring>

#include "lum/serial/filter/mark_as_data.h"

namespace lum::serial::filter::dnp3 {

// The qualified name is needed: a bare call would find this function and recurse.
void mark_as_data(buffers::handle& h) { filter::mark_as_data(h); }

framer::framer(configs::agent& agent, std::string const& port_name, buffers::pool& pool)
    : pool_(pool), settings_(agent, port_name) {}

template <typename Out>
void framer::frames(dnp_parser& parser, buffers::handle& h, Out out) {
    int left = h.empty() ? 0 : h.get_data_fill();
    unsigned char const* bytes = left > 0 ? h[0] : nullptr;
    while (left > 0) {
        int const taken = parser.data_in(bytes, left);
        bytes += taken;
        left -= taken;
        if (!parser.complete)
            continue;
        buffers::handle frame(pool_);
        frame.request(parser.index, false);
        if (!frame.empty()) {   // without a buffer the frame is lost
            std::memcpy(frame[0], parser.frame, static_cast<std::size_t>(parser.index));
            frame.set_data_fill(parser.index);
            out(frame);
        }
        // Comes after the copy, because reset clears index, the frame's length.
        parser.reset();
    }
    h.release();
}

void framer::net_data_in(buffers::handle& h) {
    frames(from_network_, h, [this](buffers::handle& f) { serial_data_out(f); });
}

void framer::serial_data_in(buffers::handle& h) {
    frames(from_serial_, h, [this](buffers::handle& f) { net_data_out(f); });
}

int framer::status_message_in(message& m) {
    if (m.code == msg_net_down) {
        from_serial_.reset();
        from_network_.reset();
    }
    return 1;
}

}  // namespace lum::serial::filter::dnp3
