/*
 * Converts between Unix time and NTP stamps, checks a server's reply and works out the corrected
 * time from it. In corrected_time the reply's three stamps and the arrival stamp give an offset,
 * which must pass the window check before it is added to the arrival time. The functions keep no
 * state and leave setting the clock to the caller.
 */
#include "lum/sntp/packet.h"

#include <arpa/inet.h>

namespace lum::sntp {

namespace {

constexpr std::int64_t nanoseconds = 1000000000;

// Needs nsec below one second, or the result no longer fits 32 bits. Half a second, 500000000,
// becomes 0x80000000.
std::uint32_t fraction_of(long nsec) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(nsec) << 32) / nanoseconds);
}

// Rounds down, so the result stays below one second, but a round trip can lose a nanosecond: 1 ns
// becomes 4 units and comes back as 0.
long nsec_of(std::uint32_t fraction) {
    return static_cast<long>((static_cast<std::uint64_t>(fraction) * nanoseconds) >> 32);
}

}  // namespace

timestamp ntp_packet_small::get(int at) const {
    return {ntohl(wire[at]), ntohl(wire[at + 1])};
}

void ntp_packet_small::put(int at, timestamp t) {
    wire[at] = htonl(t.seconds);
    wire[at + 1] = htonl(t.fraction);
}

timestamp to_timestamp(timespec const& utc) {
    timestamp t;
    t.seconds = static_cast<std::uint32_t>(static_cast<std::int64_t>(utc.tv_sec) + unix_epoch_offset);
    t.fraction = fraction_of(utc.tv_nsec);
    return t;
}

timespec to_unix(timestamp t) {
    std::int64_t seconds = t.seconds;
    // Seconds 0 thus means 2^32, which is Unix time 2085978496.
    if (!(t.seconds & 0x80000000u))
        seconds += std::int64_t{1} << 32;
    timespec u{};
    u.tv_sec = static_cast<std::time_t>(seconds - unix_epoch_offset);
    u.tv_nsec = nsec_of(t.fraction);
    return u;
}

bool valid_reply(ntp_packet_small const& reply, bool relaxed) {
    if (reply.leap() == 3 || reply.version() != 3 || reply.mode() != 4)
        return false;
    int const highest = relaxed ? 15 : 14;
    if (reply.stratum < 1 || reply.stratum > highest)
        return false;
    timestamp t = reply.transmit();
    return t.seconds != 0 || t.fraction != 0;
}

std::int64_t clock_offset(timestamp t1, timestamp t2, timestamp t3, timestamp t4) {
    auto const d1 = static_cast<std::int64_t>(t2.fixed() - t1.fixed());
    auto const d2 = static_cast<std::int64_t>(t3.fixed() - t4.fixed());
    // Halving before adding keeps the sum from overflowing, at the cost of a unit of 2^-32 s when
    // both differences are odd.
    return d1 / 2 + d2 / 2;
}

bool offset_in_window(std::int64_t offset) {
    // Exactly -2 s gives -1 and passes; exactly +4 s gives 2 and is refused.
    std::int64_t const whole = (offset / 2) >> 32;
    return whole >= -1 && whole <= 1;
}

timespec add_offset(timespec const& utc, std::int64_t offset) {
    // Split the 32.32 offset into whole seconds (rounded down) and a
    // positive fraction.
    std::int64_t const whole = offset >> 32;
    long const part = nsec_of(static_cast<std::uint32_t>(offset & 0xffffffff));
    timespec r{};
    // The sum can reach a second, which is carried. For 10.5 s moved by -0.25 s, whole is -1 and
    // part 750000000, so ns is 1250000000 and the result 10.25 s.
    std::int64_t ns = static_cast<std::int64_t>(utc.tv_nsec) + part;
    r.tv_sec = static_cast<std::time_t>(utc.tv_sec + whole + ns / nanoseconds);
    r.tv_nsec = static_cast<long>(ns % nanoseconds);
    return r;
}

bool corrected_time(ntp_packet_small const& reply, timestamp arrival, timespec& corrected) {
    std::int64_t const offset =
        clock_offset(reply.originate(), reply.receive(), reply.transmit(), arrival);
    if (!offset_in_window(offset))
        return false;
    corrected = add_offset(to_unix(arrival), offset);
    return true;
}

}  // namespace lum::sntp
