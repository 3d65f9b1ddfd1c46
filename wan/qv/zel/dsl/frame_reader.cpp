/*
 * Turns a byte stream into frames, however the bytes are cut up. take fills the header, asks the
 * sink whether it accepts the frame, gathers the payload and reports the end; count_ counts up in
 * the header and down in the payload.
 */
#include "qv/zel/dsl/frame_reader.h"

#include <algorithm>

namespace qv::zel::dsl {

// Above 0 between calls, because a full header is used at once and an empty payload is not
// entered; so each round of take makes progress.
std::size_t frame_reader::wanted() const {
    if (!in_payload_)
        return frame_header_size - count_;
    return std::min(count_, payload_piece);
}

bool frame_reader::take(char const* bytes, std::size_t count, frame_sink& sink) {
    while (count > 0) {
        std::size_t const n = std::min(count, wanted());
        if (!in_payload_) {
            for (std::size_t i = 0; i < n; ++i)
                header_[count_ + i] = static_cast<unsigned char>(bytes[i]);
            count_ += n;
            bytes += n;
            count -= n;
            if (count_ < frame_header_size)
                continue;
            char const opcode = static_cast<char>(header_[0]);
            // From here count_ is the payload length: the bytes 01 02 give 1 * 256 + 2 = 258.
            count_ = static_cast<std::size_t>(header_[1]) << 8 | header_[2];
            if (!sink.frame_start(opcode, count_)) {
                reset();
                return false;
            }
            if (count_ == 0) {
                finish(sink);
                continue;
            }
            in_payload_ = true;
            payload_.clear();
            continue;
        }
        payload_.append(bytes, n);
        bytes += n;
        count -= n;
        count_ -= n;
        if (count_ == 0) {
            char const opcode = static_cast<char>(header_[0]);
            sink.frame_payload(opcode, payload_);
            finish(sink);
        }
    }
    return true;
}

void frame_reader::finish(frame_sink& sink) {
    char const opcode = static_cast<char>(header_[0]);
    // The reader is back at a frame start before the sink hears of the end; reset leaves header_
    // alone, but the opcode is copied first anyway.
    reset();
    sink.frame_end(opcode);
}

void frame_reader::reset() {
    in_payload_ = false;
    count_ = 0;
    payload_.clear();
}

bool build_frame(char opcode, std::string const& payload, std::string& frame) {
    if (payload.size() > longest_payload)
        return false;
    frame.clear();
    frame += opcode;
    // High byte first, as take reads it: a payload of 258 bytes is sent as 01 02.
    frame += static_cast<char>(payload.size() >> 8 & 0xff);
    frame += static_cast<char>(payload.size() & 0xff);
    frame += payload;
    return true;
}

}  // namespace qv::zel::dsl
