// DNP3 bytes as the tests write them: hex texts, and an independent frame
// writer with a bit-by-bit CRC, so the tables never trust the code under
// test to make their expected frames.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "lum/dnp3/bytes.h"

namespace dnp3_test {

using lum::dnp3::Bytes;

// "05 64 0a" -> bytes; blanks are ignored.
inline Bytes from_hex(std::string const& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    if (digits.size() % 2)
        throw std::invalid_argument("odd hex: " + text);
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Upper-case pairs separated by blanks.
inline std::string to_hex(Bytes const& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        if (!out.empty())
            out += ' ';
        out += b;
    }
    return out;
}

inline std::string hex(std::string const& text) { return to_hex(from_hex(text)); }

// `width` bytes of a value, least significant first, as hex.
inline std::string le(std::uint64_t value, unsigned width) {
    Bytes b;
    for (unsigned i = 0; i < width; ++i)
        b.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return to_hex(b);
}

inline std::string join(std::vector<std::string> const& parts) {
    std::string out;
    for (auto const& p : parts)
        if (!p.empty())
            out += (out.empty() ? "" : " ") + p;
    return out;
}

// CRC-16/DNP one bit at a time: reflected 0x3D65 (0xA6BC), complemented.
inline std::uint16_t reference_crc(Bytes const& bytes, std::size_t from, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA6BC)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return static_cast<std::uint16_t>(~crc);
}

inline void put_crc(Bytes& out, std::size_t from, std::size_t n) {
    std::uint16_t const crc = reference_crc(out, from, n);
    out.push_back(static_cast<unsigned char>(crc & 0xFF));
    out.push_back(static_cast<unsigned char>(crc >> 8));
}

// A whole link frame: the start octets, LEN, control, addresses and CRCs
// around `user` (hex).  `len` other than -1 writes that LEN instead.
inline std::string frame(unsigned control, unsigned dest, unsigned src,
                         std::string const& user = "", int len = -1) {
    Bytes const data = from_hex(user);
    Bytes out = {0x05, 0x64,
                 static_cast<unsigned char>(len >= 0 ? len : int(data.size()) + 5),
                 static_cast<unsigned char>(control),
                 static_cast<unsigned char>(dest & 0xFF), static_cast<unsigned char>(dest >> 8),
                 static_cast<unsigned char>(src & 0xFF), static_cast<unsigned char>(src >> 8)};
    put_crc(out, 0, 8);
    for (std::size_t at = 0; at < data.size(); at += 16) {
        std::size_t const from = out.size();
        std::size_t const n = std::min<std::size_t>(16, data.size() - at);
        out.insert(out.end(), data.begin() + at, data.begin() + at + n);
        put_crc(out, from, n);
    }
    return to_hex(out);
}

// n bytes of a recognisable pattern (as hex).
inline std::string pattern(std::size_t n, unsigned seed = 0) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i)
        b.push_back(static_cast<unsigned char>(seed + i * 7));
    return to_hex(b);
}

}  // namespace dnp3_test
