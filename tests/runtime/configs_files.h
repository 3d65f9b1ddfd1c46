// Store files built and taken apart byte by byte, apart from the agent's
// own code: records with a bitwise CRC-16, zlib called directly.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace configs_files {

using records = std::vector<std::pair<std::string, std::string>>;

// Reflected CRC-16: it starts from 0xFFFF, takes each byte lowest bit first through the polynomial
// 0x8408 and returns the register with no final inversion. Empty text gives 0xFFFF.
inline unsigned crc16(std::string const& text) {
    unsigned crc = 0xFFFF;
    for (unsigned char c : text) {
        crc ^= c;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return crc;
}

// One record is 236 bytes: the key from 0, a space at 33, four hex digits at 34, a space at 38 and
// the value from 39, with NULs filling the rest. A value of 196 bytes still leaves one NUL, at
// 235; one above 197 would make the string grow and shift the records after it.
inline std::string record(std::string const& key, std::string const& value) {
    std::string r(236, '\0');
    r.replace(0, key.size(), key);
    char crc[8];
    // The CRC covers key and value joined, without separators or padding. The fixed width of four
    // digits lets the replace below keep the record's length.
    std::snprintf(crc, sizeof crc, "%04x", crc16(key + value));
    r[33] = ' ';
    r.replace(34, 4, crc);
    r[38] = ' ';
    r.replace(39, value.size(), value);
    return r;
}

inline std::string control(int version) { return record("config-control", "ver=" + std::to_string(version)); }

inline std::string plain(records const& rs) {
    std::string out;
    for (auto const& [k, v] : rs)
        out += record(k, v);
    return out;
}

inline unsigned long adler_of(std::string const& content) {
    // The inner call with a null buffer gives Adler-32's starting value, 1, which is also the
    // result for empty content.
    return adler32(adler32(0, nullptr, 0), reinterpret_cast<Bytef const*>(content.data()),
                   static_cast<uInt>(content.size()));
}

// magic, Adler-32 (or `header_adler` when given), zlib stream, `trailing`.
inline std::string compressed(std::string const& content, long long header_adler = -1,
                              std::string const& trailing = "") {
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    std::string z(size, '\0');
    // `size` goes in as the room available and comes back as the bytes used, so the string is cut
    // to it afterwards.
    compress(reinterpret_cast<Bytef*>(z.data()), &size,
             reinterpret_cast<Bytef const*>(content.data()), static_cast<uLong>(content.size()));
    z.resize(size);
    unsigned long a = header_adler < 0 ? adler_of(content) : static_cast<unsigned long>(header_adler);
    std::string out = "\xDC\xBA\x22\x88";
    // The checksum is stored highest byte first, whatever the byte order of the machine.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((a >> shift) & 0xFF);
    return out + z + trailing;
}

inline void put(std::string const& path, std::string const& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string get(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool exists(std::string const& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The records of a store file, every record's layout and CRC checked.
inline records decode(std::string const& path) {
    std::string bytes = get(path), content;
    // A file of fewer than four bytes compares unequal here and is taken as plain.
    if (bytes.compare(0, 4, "\xDC\xBA\x22\x88") == 0) {
        z_stream z{};
        inflateInit(&z);
        z.next_in = reinterpret_cast<Bytef*>(bytes.data() + 8);
        z.avail_in = static_cast<uInt>(bytes.size() - 8);
        char chunk[4096];
        int result;
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk);
            z.avail_out = sizeof chunk;
            // Any result but Z_OK ends the loop, so a cut stream stops it too and then fails the
            // check for Z_STREAM_END. Bytes after the end of the stream are not looked at.
            result = inflate(&z, Z_NO_FLUSH);
            content.append(chunk, sizeof chunk - z.avail_out);
        } while (result == Z_OK);
        inflateEnd(&z);
        EXPECT_EQ(result, Z_STREAM_END) << path;
        unsigned long header = 0;
        for (int i = 4; i < 8; ++i)
            header = (header << 8) | static_cast<unsigned char>(bytes[i]);
        EXPECT_EQ(header, adler_of(content)) << path;
    } else {
        content = bytes;
    }
    EXPECT_EQ(content.size() % 236, 0u) << path;
    records out;
    for (size_t at = 0; at + 236 <= content.size(); at += 236) {
        std::string r = content.substr(at, 236);
        std::string key = r.substr(0, r.find('\0'));
        std::string value = r.substr(39, r.find('\0', 39) - 39);
        // Building the record again from its key and value checks separators, CRC and NUL padding
        // in one comparison.
        EXPECT_EQ(r, record(key, value)) << path << " record " << at / 236 + 1;
        out.emplace_back(key, value);
    }
    return out;
}

}  // namespace configs_files
