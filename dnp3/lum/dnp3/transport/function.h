// The transport function of one outstation channel: cuts application
// fragments into segments for the data link and reassembles the segments
// a master sends into one fragment.
#pragma once

#include "lum/dnp3/bytes.h"
#include "lum/dnp3/lpdu.h"
#include "lum/dnp3/transport/header.h"

namespace lum::dnp3 {
class datalink;
}

namespace lum::dnp3::transport {

// Data bytes per segment behind its header (the frame would take 249).
constexpr unsigned max_segment_data = 233;

class function {
public:
    function() = default;
    virtual ~function() = default;
    function(function const&) = delete;
    function& operator=(function const&) = delete;

    // The link is not owned; the channel attaches whichever carries its
    // connection.
    void set_datalink(datalink& link) { link_ = &link; }
    // Detaches `link` only when it is the attached one.
    bool clear_datalink(datalink& link);
    bool has_datalink() const { return link_ != nullptr; }
    datalink* get_datalink() const { return link_; }

    // Sends `fragment` (unchanged) as segments; nothing without a link.
    // Every fragment starts at sequence 0.
    void transmit(unsigned short destination, Bytes const& fragment);

    // Takes one segment; `source` becomes its link source address.  True
    // when a whole fragment is now in rx_fragment().  An empty segment has
    // no header: that throws short_buffer_error.
    bool receive(unsigned short& source, Lpdu::UserData& data);

    // The fragment being reassembled, and the complete one once receive()
    // answered true; the channel consumes it.
    Bytes& rx_fragment() { return rx_; }
    bool in_progress() const { return in_progress_; }

private:
    void abandon() {
        rx_.clear();
        in_progress_ = false;
    }

    unsigned short last_source_ = 0;  // link source of the last segment
    Bytes rx_;
    bool in_progress_ = false;
    unsigned char expected_seq_ = 0;  // 0 to 63
    datalink* link_ = nullptr;        // not owned
};

}  // namespace lum::dnp3::transport
