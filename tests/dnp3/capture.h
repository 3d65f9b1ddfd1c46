// Captures that tshark decodes: classic pcap files of raw IPv4 packets
// (UDP datagrams or the segments of made-up TCP streams) around DNP3
// frames, and tshark's fields read back, one row per packet.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lum/dnp3/bytes.h"
#include "support/device.h"

namespace dnp3_test {

constexpr unsigned dnp3_port = 20000;       // the dissector's own port
constexpr unsigned pi_error = 0x00800000;   // tshark's error severity

namespace capture_detail {

inline void put16be(std::string& s, unsigned v) {
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}

inline void put32be(std::string& s, std::uint32_t v) {
    put16be(s, v >> 16);
    put16be(s, v & 0xFFFF);
}

template <typename T>
void put_le(std::ostream& out, T v) {
    for (unsigned i = 0; i < sizeof v; ++i)
        out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace capture_detail

// An IPv4 address in host order, as the packets carry it.
struct ipv4 {
    std::uint32_t address;
};
inline ipv4 const outstation_ip{0x0A000001};  // 10.0.0.1
inline ipv4 const master_ip{0x0A000002};      // 10.0.0.2

// One IPv4 packet of the protocol around the payload.
inline std::string ipv4_packet(ipv4 src, ipv4 dst, unsigned char protocol,
                               std::string const& payload, unsigned id) {
    using namespace capture_detail;
    std::string ip;
    ip += '\x45';
    ip += '\0';
    put16be(ip, 20 + static_cast<unsigned>(payload.size()));
    put16be(ip, id & 0xFFFF);
    put16be(ip, 0);
    ip += '\x40';  // TTL
    ip += static_cast<char>(protocol);
    put16be(ip, 0);
    put32be(ip, src.address);
    put32be(ip, dst.address);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < ip.size(); i += 2)
        sum += (static_cast<unsigned char>(ip[i]) << 8) | static_cast<unsigned char>(ip[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<char>((~sum >> 8) & 0xFF);
    ip[11] = static_cast<char>(~sum & 0xFF);
    return ip + payload;
}

constexpr unsigned char ip_udp = 17;
constexpr unsigned char ip_tcp = 6;

// A UDP datagram from port 20000 to port 20000 around the bytes.
inline std::string udp_packet(lum::dnp3::Bytes const& payload, unsigned id) {
    using namespace capture_detail;
    std::string udp;
    put16be(udp, dnp3_port);
    put16be(udp, dnp3_port);
    put16be(udp, 8 + static_cast<unsigned>(payload.size()));
    put16be(udp, 0);  // no checksum
    udp.append(payload.begin(), payload.end());
    return ipv4_packet(master_ip, outstation_ip, ip_udp, udp, id);
}

// A made-up TCP connection from a master's port to port 20000: the
// handshake, then each frame in a segment of its own, in either direction,
// with the sequence numbers a real stream would carry.
class tcp_stream {
public:
    tcp_stream(ipv4 master, unsigned master_port) : master_(master), port_(master_port) {}

    std::vector<std::string> handshake(unsigned& id) {
        std::vector<std::string> out;
        out.push_back(segment(true, syn, "", id++));
        ++master_seq_;
        out.push_back(segment(false, syn | ack, "", id++));
        ++outstation_seq_;
        out.push_back(segment(true, ack, "", id++));
        return out;
    }
    std::string data(bool from_master, lum::dnp3::Bytes const& bytes, unsigned id) {
        std::string const payload(bytes.begin(), bytes.end());
        std::string const p = segment(from_master, psh | ack, payload, id);
        (from_master ? master_seq_ : outstation_seq_) += static_cast<std::uint32_t>(bytes.size());
        return p;
    }

private:
    static constexpr unsigned char syn = 0x02, psh = 0x08, ack = 0x10;

    std::string segment(bool from_master, unsigned char flags, std::string const& payload,
                        unsigned id) {
        using namespace capture_detail;
        std::string tcp;
        put16be(tcp, from_master ? port_ : dnp3_port);
        put16be(tcp, from_master ? dnp3_port : port_);
        put32be(tcp, from_master ? master_seq_ : outstation_seq_);
        put32be(tcp, (flags & ack) ? (from_master ? outstation_seq_ : master_seq_) : 0);
        tcp += static_cast<char>(5 << 4);  // header of five words
        tcp += static_cast<char>(flags);
        put16be(tcp, 65535);  // window
        put16be(tcp, 0);      // no checksum: tshark does not check by default
        put16be(tcp, 0);
        tcp += payload;
        return from_master ? ipv4_packet(master_, outstation_ip, ip_tcp, tcp, id)
                           : ipv4_packet(outstation_ip, master_, ip_tcp, tcp, id);
    }

    ipv4 master_;
    unsigned port_;
    std::uint32_t master_seq_ = 1000;
    std::uint32_t outstation_seq_ = 5000;
};

// A classic pcap file of raw IPv4 packets, one a second.
inline void write_pcap(std::string const& path, std::vector<std::string> const& packets) {
    using namespace capture_detail;
    constexpr std::uint32_t pcap_magic = 0xA1B2C3D4;
    constexpr std::uint32_t linktype_ipv4 = 228;  // raw IPv4, no link header
    std::ofstream out(path, std::ios::binary);
    put_le<std::uint32_t>(out, pcap_magic);
    put_le<std::uint16_t>(out, 2);
    put_le<std::uint16_t>(out, 4);
    put_le<std::int32_t>(out, 0);
    put_le<std::uint32_t>(out, 0);
    put_le<std::uint32_t>(out, 65535);
    put_le<std::uint32_t>(out, linktype_ipv4);
    std::uint32_t n = 0;
    for (auto const& p : packets) {
        put_le<std::uint32_t>(out, n++);
        put_le<std::uint32_t>(out, 0);
        put_le<std::uint32_t>(out, static_cast<std::uint32_t>(p.size()));
        put_le<std::uint32_t>(out, static_cast<std::uint32_t>(p.size()));
        out << p;
    }
}

// tshark's values of the fields, one row per packet (every occurrence of
// a field, comma-separated).
inline std::vector<std::vector<std::string>> tshark_fields(std::string const& path,
                                                           std::vector<std::string> const& fields) {
    std::string command = "tshark -r " + path + " -T fields -E separator=/t -E occurrence=a";
    for (auto const& f : fields)
        command += " -e " + f;
    std::istringstream text(lum::test::command_output(command + " 2>/dev/null"));
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> row;
        std::size_t at = 0;
        for (;;) {
            std::size_t const tab = line.find('\t', at);
            row.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos)
                break;
            at = tab + 1;
        }
        row.resize(fields.size());
        rows.push_back(row);
    }
    return rows;
}

inline std::vector<std::string> split(std::string const& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, ',');)
        out.push_back(part);
    return out;
}

inline unsigned number(std::string const& s) {
    return s.empty() ? ~0u : static_cast<unsigned>(std::stoul(s, nullptr, 0));
}

}  // namespace dnp3_test
