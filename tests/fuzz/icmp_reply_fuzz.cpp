// Any datagram a raw ICMP socket can receive, checked as the echo poller
// checks a reply: only this poller's echo replies from its destination
// count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qv/zel/ConnectionTester/icmp_poller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr unsigned short identifier = 0x1234;
    qv::zel::ConnectionTester::ICMPPoller poller(identifier, "192.0.2.2");
    poller.SendData();   // no loop: only the destination is set
    bool const accepted = poller.reply_check(data, size);
    if (accepted) {
        std::size_t const header = static_cast<std::size_t>(data[0] & 0x0f) * 4;
        if (size < header + 8 || data[header] != 0 || data[header + 4] != 0x12 ||
            data[header + 5] != 0x34 || data[12] != 192 || data[13] != 0 || data[14] != 2 ||
            data[15] != 2)
            std::abort();
    }
    if (accepted != poller.HasNewReply())
        std::abort();
    return 0;
}
