// The keepalive of one GRE tunnel: a client of the GRE manager's loop with
// a raw protocol-47 socket bound to the tunnel's local endpoint.  Every T
// seconds (keepaliveMaxIdleSecond) it sends a keepalive to the remote
// endpoint; every GRE packet from there counts as a sign of life and
// brings the link up; at the (N + 2)-th silent interval (N =
// keepaliveRetry) the link goes down.  The peer's own keepalives are
// reflected: their inner 24 bytes go back to it.
//
// The peer is known by its source address alone: plain GRE has no
// authentication.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lum/async/client.h"
#include "qv/zel/Gre/monitored_object.h"
#include "qv/zel/Gre/packet.h"
#include "qv/zel/Gre/raw_socket.h"
#include "qv/zel/statistics.h"

namespace qv::zel::Gre {

class GreTunnel;

struct KeepaliveStatistics {
    KeepaliveStatistics() = default;
    ~KeepaliveStatistics() = default;
    void Clear();

    Statistics::TimestampCounter replies;              // GRE type 0: replies to ours
    Statistics::TimestampCounter packetsReceived;      // any other GRE type
    Statistics::TimestampCounter badPacketsReceived;   // short, wrong length, not GRE
    Statistics::TimestampCounter sent;                 // keepalives sent whole
    Statistics::TimestampCounter repliesSent;          // peer keepalives reflected whole
    Statistics::TimestampCounter internalErrors;       // unbuilt keepalives, counted send failures
};

class Keepalive : public lum::async::client {
public:
    explicit Keepalive(GreTunnel const& tunnel, raw_socket& socket = kernel_socket());
    ~Keepalive() override;

    // Under the tunnel's loop guard when the keepalive is in a loop.
    void Start();
    void Stop();
    void ClearStats() { statistics.Clear(); }

    bool SendKeepalive();
    bool SendPacket(unsigned char const* data, unsigned length);
    bool ParsePacket(unsigned char const* data, unsigned length);

    bool get_event_set(int& fd, int& events) override;
    void timeout() override;
    bool readable() override;
    bool writable() override;
    bool errored() override;

    // For tests and the status pages.
    bool socket_open() const { return fd_ >= 0; }
    bool reply_pending() const { return replyPending_; }
    bool keepalive_due() const { return keepaliveDue_; }
    std::array<unsigned char, inner_packet_size> const& pending_reply() const { return reply_; }
    int silent_intervals() const { return silentIntervals_; }

    MonitoredObject<bool> link{false};   // the link state
    KeepaliveStatistics statistics;

private:
    void open_socket();
    void close_socket();
    void set_period();
    void say(std::string const& text) const;       // always
    void debug(std::string const& text) const;     // only with the tunnel's debug

    GreTunnel const& tunnel_;
    raw_socket& socket_;
    int fd_ = -1;                  // closed
    bool keepaliveDue_ = false;    // sent when the socket is writable
    std::array<unsigned char, inner_packet_size> reply_{};
    bool replyPending_ = false;
    int silentIntervals_ = 0;      // keepalive intervals without an accepted packet
};

}  // namespace qv::zel::Gre
