// Reassembly of the DSL module's reply frames.  The first byte chooses how
// the stream is cut into reads (as a socket may hand it over); the rest is
// the stream.  Cut or whole, the same frames come out, each payload as
// long as its header says and handed over once.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qv/zel/dsl/frame_reader.h"

using namespace qv::zel::dsl;

namespace {

// Takes what the client takes: hello, result data and finished.
struct sink : frame_sink {
    bool frame_start(char opcode, std::size_t length) override {
        if (open || length > longest_payload)
            std::abort();
        if (opcode != 'h' && opcode != 'r' && opcode != 'f')
            return false;
        open = true;
        expected = length;
        payloads = 0;
        return true;
    }
    void frame_payload(char opcode, std::string& payload) override {
        if (!open || payload.size() != expected || expected == 0 || payloads++ > 0)
            std::abort();
        log += opcode;
        log += payload;
    }
    void frame_end(char opcode) override {
        if (!open || (expected > 0 && payloads != 1))
            std::abort();
        open = false;
        log += '|';
        log += opcode;
    }
    bool open = false;
    std::size_t expected = 0;
    int payloads = 0;
    std::string log;
};

// Feeds the stream in reads of at most `cut` bytes, each no more than the
// reader wants; false when the reader stopped.
bool feed(std::string const& stream, std::size_t cut, sink& s) {
    frame_reader reader;
    std::size_t at = 0;
    while (at < stream.size()) {
        std::size_t n = reader.wanted();
        if (n == 0 || n > payload_piece)
            std::abort();
        n = std::min({n, cut, stream.size() - at});
        if (!reader.take(stream.data() + at, n, s))
            return false;
        at += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::size_t const cut = data[0] % 7 + 1;
    std::string const stream(reinterpret_cast<char const*>(data + 1), size - 1);
    sink piecewise, whole;
    bool const a = feed(stream, cut, piecewise);
    bool const b = feed(stream, payload_piece, whole);
    if (a != b || piecewise.log != whole.log)
        std::abort();
    // A request frame built from a payload reads back as that payload.
    std::string frame;
    if (!build_frame('r', stream, frame) || frame.size() != stream.size() + frame_header_size)
        std::abort();
    sink back;
    if (!feed(frame, cut, back) ||
        back.log != (stream.empty() ? std::string("|r") : "r" + stream + "|r"))
        std::abort();
    return 0;
}
