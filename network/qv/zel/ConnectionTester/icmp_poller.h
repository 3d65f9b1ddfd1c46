// The ICMP echo poller: one raw socket for its lifetime; one probe is at
// most five echo requests a second apart, all with one sequence number.
#pragma once

#include <cstdint>
#include <vector>

#include "lum/async/client.h"
#include "lum/os/mutex.h"
#include "lum/tcpip/address.h"
#include "qv/zel/ConnectionTester/poller.h"

namespace qv::zel::ConnectionTester {

class ICMPPoller : public PollerIf, public lum::async::client {
public:
    ICMPPoller(unsigned short identifier, std::string const& target);
    ~ICMPPoller() override;

    void Start(lum::async::core& loop) override;
    void Stop(lum::async::core& loop) override;
    void SendData() override;
    bool HasNewReply() override;
    Protocol GetProtocol() const override { return icmp; }
    std::string RemoteAddress() const override { return target_; }
    std::string Identity() const override;
    PollerStatistics Stats() const override;
    void ClearStats() override;

    bool get_event_set(int& fd, int& events) override;
    void timeout() override;
    bool readable() override;
    bool writable() override;
    bool errored() override;

    // The checks of one received datagram (IP header and all); true when
    // it is this poller's echo reply.
    bool reply_check(unsigned char const* datagram, std::size_t length);

    unsigned short identifier() const { return identifier_; }

    static constexpr int resend_ms = 1000;
    static constexpr int attempts = 5;

private:
    bool open_socket();
    void close_socket();
    unsigned long now() const;

    int socket_ = -1;
    mutable lum::os::mutex mutex_;
    bool send_pending_ = false;
    unsigned short const identifier_;
    std::uint16_t sequence_ = 0;
    int attempt_ = 0;
    std::uint16_t last_replied_sequence_ = 0;
    unsigned long last_reply_time_ = 0;
    unsigned long last_reported_reply_time_ = 0;
    PollerStatistics stats_;
    std::string const target_;
    lum::tcpip::address destination_;
    lum::tcpip::address previous_destination_;
    lum::async::core* loop_ = nullptr;
};

// The 8-byte echo request.
std::vector<unsigned char> echo_request(unsigned short identifier, unsigned short sequence);
// RFC 1071 over the bytes.
unsigned short internet_checksum(unsigned char const* data, std::size_t length);

}  // namespace qv::zel::ConnectionTester
