// What must hold for any input of the modem text parsers: shared by the
// fuzz entries (tests/fuzz) and the seed replay among the unit tests.
// Each check answers what went wrong, or an empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <utf8.h>

#include "qv/zel/gsm7.h"
#include "qv/zel/sms/rx_sms.h"
#include "qv/zel/sms/status_report.h"

namespace lum::test::wan {

inline std::string hex_of(std::uint8_t const* data, std::size_t size) {
    static char const digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

inline std::string check_parsed(qv::zel::SMS::RxSMS const& sms, bool parsed) {
    if (parsed != sms.IsValid())
        return "the answer and the valid flag differ";
    if (!parsed && (!sms.GetText().empty() || !sms.GetTimeStamp().empty() ||
                    !sms.GetOriginator().empty()))
        return "a failed parse left fields";
    if (parsed && !sms.GetTimeStamp().empty() && sms.GetTimeStamp().size() != 20)
        return "a time stamp of the wrong size";
    if (parsed && !utf8::is_valid(sms.GetOriginator().begin(), sms.GetOriginator().end()))
        return "an originator that is not UTF-8";
    return "";
}

// The bytes as a PDU's own text, and as the bytes of a PDU.
inline std::string check_pdu(std::uint8_t const* data, std::size_t size) {
    qv::zel::SMS::RxSMS sms(qv::zel::SMS::SmsMemory::SM, 1, false);
    std::string problem =
        check_parsed(sms, sms.ParsePdu(std::string(reinterpret_cast<char const*>(data), size)));
    if (problem.empty())
        problem = check_parsed(sms, sms.ParsePdu(hex_of(data, size)));
    return problem;
}

// Two bytes of length (little-endian, signed), then the report's bytes.
inline std::string check_status_report(std::uint8_t const* data, std::size_t size) {
    if (size < 2)
        return "";
    auto length = static_cast<std::int16_t>(data[0] | data[1] << 8);
    qv::zel::SMS::SMSStatusReport report;
    report.Set(-1, -1, -1, "x", "y", "z", -1);
    if (!qv::zel::SMS::ParseSMSStatusReport(length, hex_of(data + 2, size - 2), report))
        return report.first_octet == -1 && report.recipient_address == "x" &&
                       report.service_centre_time_stamp == "y" && report.discharge_time == "z" &&
                       report.status == -1
                   ? ""
                   : "a failed parse changed the report";
    if (report.service_centre_time_stamp.size() != 20 || report.discharge_time.size() != 20)
        return "a time stamp of the wrong size";
    return "";
}

inline std::string decoded(std::vector<unsigned char> const& codes) {
    qv::zel::GSM7::GSM7ToUTF8Builder builder;
    for (unsigned char c : codes)
        builder.MapCharacter(c);
    std::string text;
    builder.GetUTF8(text);
    return text;
}

// The bytes as UTF-8 to encode, and (seven bits each) as codes to decode.
inline std::string check_gsm7(std::uint8_t const* data, std::size_t size) {
    auto const* text = reinterpret_cast<char const*>(data);
    std::vector<unsigned char> codes;
    bool mapped = qv::zel::GSM7::MapUTF8ToGSM7("fuzz", text, static_cast<unsigned>(size), codes);
    for (unsigned char c : codes)
        if (c > 0x7F)
            return "a code above seven bits";
    std::string back = decoded(codes);
    if (!utf8::is_valid(back.begin(), back.end()))
        return "decoded text is not UTF-8";
    if (mapped && utf8::is_valid(text, text + size) && !std::memchr(text, 0, size) &&
        back != std::string(text, size))
        return "a fully mapped text did not decode to itself";

    std::vector<unsigned char> seven(data, data + size);
    for (auto& c : seven)
        c &= 0x7F;
    std::string characters = decoded(seven);
    if (!utf8::is_valid(characters.begin(), characters.end()))
        return "decoding made invalid UTF-8";
    // every character the decoder yields has a code
    if (!qv::zel::GSM7::MapUTF8ToGSM7("fuzz", characters, codes))
        return "a decoded character has no code";
    if (decoded(codes) != characters)
        return "decoding, encoding and decoding again changed the text";
    return "";
}

// A fuzz entry's body: reports stay quiet, a broken rule stops the run.
inline int fuzz_one(std::string (*check)(std::uint8_t const*, std::size_t),
                    std::uint8_t const* data, std::size_t size) {
    static bool const quiet = (std::cout.setstate(std::ios::badbit), true);
    (void)quiet;
    std::string problem = check(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}

}  // namespace lum::test::wan
