// Reassembly of the DSL module's reply frames: an opcode letter, a 16-bit
// big-endian payload length and the payload.  The reader has no socket:
// its owner reads as many bytes as it asks for (the header's missing
// bytes, then at most 256 payload bytes at a time) and hands them over.
#pragma once

#include <cstddef>
#include <string>

namespace qv::zel::dsl {

inline constexpr std::size_t frame_header_size = 3;
inline constexpr std::size_t longest_payload = 65535;
// A payload is read in pieces of at most this many bytes.
inline constexpr std::size_t payload_piece = 256;

// What a reader reports as the frames come.
class frame_sink {
public:
    virtual ~frame_sink() = default;
    // The header is complete; false stops the reading (the frame is not
    // accepted).
    virtual bool frame_start(char opcode, std::size_t length) = 0;
    // The whole payload of a frame with a length above 0.
    virtual void frame_payload(char opcode, std::string& payload) = 0;
    // The frame is complete (right after frame_start for length 0).
    virtual void frame_end(char opcode) = 0;
};

class frame_reader {
public:
    // How many bytes the next read asks for: the header's missing bytes,
    // else the smaller of what the payload still lacks and one piece.
    std::size_t wanted() const;
    // Takes the bytes, frame after frame (a reader of the socket asks for
    // wanted() at a time); false when the sink stopped the reading, and
    // the rest is dropped.
    bool take(char const* bytes, std::size_t count, frame_sink& sink);
    // Back to the start of a frame, nothing received.
    void reset();

    bool in_payload() const { return in_payload_; }

private:
    void finish(frame_sink& sink);

    bool in_payload_ = false;                      // the header is complete
    unsigned char header_[frame_header_size] = {};
    // While the header is incomplete, the header bytes received so far;
    // afterwards, the payload bytes still to come.
    std::size_t count_ = 0;
    std::string payload_;
};

// The request frame: opcode, length and payload; false when the payload
// does not fit the length field.
bool build_frame(char opcode, std::string const& payload, std::string& frame);

}  // namespace qv::zel::dsl
