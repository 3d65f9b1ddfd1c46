#include "lum/configs/store_image.h"

#include <zlib.h>

#include <cstring>

#include "lum/configs/element.h"

namespace lum::configs {

namespace {

constexpr int record_size = element::record_size;
constexpr std::size_t header_size = 8;
unsigned char const magic[4] = {0xDC, 0xBA, 0x22, 0x88};

// Room for one record past the limit: enough to tell that a file has too many.
std::size_t room(int record_limit) {
    return static_cast<std::size_t>(record_limit > 0 ? record_limit + 1 : 1) * record_size;
}

}  // namespace

std::size_t store_image::longest_file(int record_limit) {
    return header_size + compressBound(static_cast<uLong>(room(record_limit)));
}

char const* store_image::record(int i) const {
    return data_.get() + static_cast<std::size_t>(i) * record_size;
}

bool store_image::parse(char const* data, std::size_t size, int record_limit,
                        lum::zlib::stream& inflater, std::string const& label, std::ostream& out) {
    records_ = 0;
    checksum_ok_ = true;
    label_ = label;
    if (size < header_size)
        return false;
    compressed_ = std::memcmp(data, magic, sizeof magic) == 0;
    return compressed_ ? parse_compressed(data, size, record_limit, inflater, out)
                       : parse_plain(data, size, record_limit, out);
}

bool store_image::parse_plain(char const* data, std::size_t size, int record_limit,
                              std::ostream& out) {
    std::size_t const whole = size / record_size;
    if (whole > static_cast<std::size_t>(record_limit)) {
        out << "lum-config: " << label_ << ":" << record_limit + 1 << ": too many lines" << '\n';
        return false;
    }
    // A torn last record: the file was cut short while being written.
    if (size % record_size != 0) {
        out << "lum-config: " << label_ << ":" << whole + 1 << " short record" << '\n';
        return false;
    }
    data_.reset(new char[size ? size : 1]);
    std::memcpy(data_.get(), data, size);
    records_ = static_cast<int>(whole);
    return true;
}

bool store_image::parse_compressed(char const* data, std::size_t size, int record_limit,
                                   lum::zlib::stream& inflater, std::ostream& out) {
    unsigned long adler = 0;
    for (std::size_t i = sizeof magic; i < header_size; ++i)
        adler = (adler << 8) | static_cast<unsigned char>(data[i]);
    if (inflater.reset() != Z_OK)
        return false;
    std::size_t const cap = room(record_limit);
    // Untouched room costs nothing until the stream fills it.
    data_.reset(new char[cap]);
    // zlib counts in unsigned int: never more than that in one call
    std::size_t const left = size - header_size;
    auto* in = reinterpret_cast<unsigned char*>(const_cast<char*>(data + header_size));
    int in_size = static_cast<int>(left < 0x7FFFFFFF ? left : 0x7FFFFFFF);
    auto* out_ptr = reinterpret_cast<unsigned char*>(data_.get());
    int out_size = static_cast<int>(cap);
    std::size_t used = 0;
    for (;;) {
        int const result = inflater.process(in, in_size, out_ptr, out_size, false);
        used = cap - static_cast<std::size_t>(out_size);
        if (used / record_size > static_cast<std::size_t>(record_limit)) {
            out << "lum-config: " << label_ << ":" << used / record_size << ": too many lines"
                << '\n';
            return false;
        }
        if (result == Z_STREAM_END)
            break;
        // With all of the file given, a stream that wants more was cut
        // short; that, like damage, makes the file unreadable.
        if (result != Z_OK || in_size == 0)
            return false;
    }
    // Bytes of an incomplete last record, and anything after the stream,
    // are not records.
    records_ = static_cast<int>(used / record_size);
    checksum_ok_ = inflater.crc() == adler;
    if (!checksum_ok_)
        out << "lum-config: " << label_ << " checksum failed." << '\n';
    return true;
}

}  // namespace lum::configs
