/*
 * Cuts outgoing fragments into numbered segments for the attached link and joins incoming segments
 * into one buffer. Sending keeps no state between calls, while receiving carries the buffer, the
 * expected sequence number and the last source from one segment to the next.
 */
#include "lum/dnp3/transport/function.h"

#include <algorithm>

#include "lum/dnp3/datalink.h"

namespace lum::dnp3::transport {

bool function::clear_datalink(datalink& link) {
    if (link_ != &link)
        return false;
    link_ = nullptr;
    return true;
}

void function::transmit(unsigned short destination, Bytes const& fragment) {
    if (!link_)
        return;
    unsigned char seq = 0;
    bool first = true;
    // A 500-byte fragment leaves as 233, 233 and 34 data bytes with sequences 0, 1 and 2; an empty
    // one sends nothing.
    for (auto at = fragment.begin(); at != fragment.end();) {
        auto const n = std::min<std::size_t>(max_segment_data, fragment.end() - at);
        bool const final = at + n == fragment.end();
        Bytes segment;
        header(final, first, seq).encode(segment);
        segment.insert(segment.end(), at, at + n);
        at += n;
        link_->transmit(destination, segment);
        first = false;
        inc_seq_num(seq);
    }
}

bool function::receive(unsigned short& source, Lpdu::UserData& data) {
    source = data.src;
    if (data.src != last_source_)
        abandon();
    last_source_ = data.src;

    header h;
    h.decode(data.data);
    if (h.get_first()) {
        rx_.clear();
        moveBytes(data.data, rx_, static_cast<unsigned>(data.data.size()));
        in_progress_ = !h.get_final();
        expected_seq_ = h.get_seq_num();
        inc_seq_num(expected_seq_);
        return h.get_final();
    }
    // A repeated or missing segment costs the whole fragment: after it, segments are refused until
    // one marked first arrives.
    if (!in_progress_ || h.get_seq_num() != expected_seq_) {
        abandon();
        return false;
    }
    moveBytes(data.data, rx_, static_cast<unsigned>(data.data.size()));
    if (h.get_final()) {
        in_progress_ = false;
        return true;
    }
    inc_seq_num(expected_seq_);
    return false;
}

}  // namespace lum::dnp3::transport
