// The SNTP packet and the time arithmetic of the client: NTP time stamps
// against Unix time, the reply check and the clock offset.
#pragma once

#include <ctime>
#include <cstdint>

namespace lum::sntp {

// Seconds from 1900-01-01 (NTP) to 1970-01-01 (Unix).
inline constexpr std::uint32_t unix_epoch_offset = 2208988800u;

// Whole seconds since 1900 (modulo 2^32: the NTP era) and the binary
// fraction of a second (units of 2^-32 s), both in host order.
struct timestamp {
    std::uint32_t seconds = 0;
    std::uint32_t fraction = 0;

    std::uint64_t fixed() const { return (std::uint64_t{seconds} << 32) | fraction; }
    bool operator==(timestamp const& o) const { return seconds == o.seconds && fraction == o.fraction; }
    bool operator!=(timestamp const& o) const { return !(*this == o); }
};

// The 48-byte NTP header as it travels (every multi-byte field big-endian).
struct ntp_packet_small {
    std::uint8_t li_vn_mode = 0;
    std::uint8_t stratum = 0;
    std::uint8_t poll = 0;
    std::int8_t precision = 0;
    std::uint32_t root_delay = 0;
    std::uint32_t root_dispersion = 0;
    std::uint32_t reference_id = 0;
    std::uint32_t wire[8] = {};   // reference, originate, receive, transmit: seconds, fraction

    int leap() const { return li_vn_mode >> 6; }
    int version() const { return (li_vn_mode >> 3) & 7; }
    int mode() const { return li_vn_mode & 7; }

    timestamp reference() const { return get(0); }
    timestamp originate() const { return get(2); }
    timestamp receive() const { return get(4); }
    timestamp transmit() const { return get(6); }
    void set_originate(timestamp t) { put(2, t); }
    void set_receive(timestamp t) { put(4, t); }
    void set_transmit(timestamp t) { put(6, t); }

private:
    timestamp get(int at) const;
    void put(int at, timestamp t);
};
static_assert(sizeof(ntp_packet_small) == 48, "NTP header layout");

// The client's request: LI 0, version 3, mode 3.
inline constexpr std::uint8_t client_request = 0x1B;

// Unix time (UTC) as an NTP stamp, fraction kept.
timestamp to_timestamp(timespec const& utc);
// An NTP stamp as Unix time (UTC), fraction kept.  Seconds with the top
// bit clear lie in the era after 2036-02-07 (RFC 4330, section 3), so the
// result stays right past 2036 and, with a 64-bit time_t, past 2038.
timespec to_unix(timestamp t);

// The reply check.  Both forms refuse a version other than 3, a mode
// other than server, a zero transmit stamp, LI 3 (server not
// synchronised) and stratum 0 (kiss-o'-death, unsynchronised); the strict
// form takes stratum 1 to 14, the relaxed one 1 to 15.
bool valid_reply(ntp_packet_small const& reply, bool relaxed);

// Clock offset ((T2 - T1) + (T3 - T4)) / 2 in units of 2^-32 s.  Each
// difference is taken modulo 2^64 first, so stamps on both sides of an
// era change still give the small difference between them.
std::int64_t clock_offset(timestamp t1, timestamp t2, timestamp t3, timestamp t4);
// Whether an offset is small enough to be applied as a correction: half
// of it, in whole seconds rounded down, is -1, 0 or 1 (about -2 s to +4 s).
bool offset_in_window(std::int64_t offset);
// `utc` moved by an offset in units of 2^-32 s.
timespec add_offset(timespec const& utc, std::int64_t offset);
// The time a reply gives a clock that read `arrival` (UTC) when the reply
// came: that reading moved by the offset of the four stamps.  False when
// the offset lies outside the correction window.
bool corrected_time(ntp_packet_small const& reply, timestamp arrival, timespec& corrected);

}  // namespace lum::sntp
