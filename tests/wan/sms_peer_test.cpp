// The PDU parser against independent peers: messages built by a python3
// encoder, and tshark's GSM SMS dissector reading the same messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qv/zel/sms/rx_sms.h"
#include "sms_rows.h"
#include "support/device.h"

using qv::zel::SMS::RxSMS;
using qv::zel::SMS::SmsMemory;

namespace {

// Runs sms_peer.py through the shell and returns what it prints. The arguments go in unquoted, so
// "random 500 77" reaches the script as three words. Error output is thrown away; a failing script
// shows as a non-zero exit status, reported with the command.
std::string peer(std::string const& args) {
    std::string command =
        "python3 '" + lum::test::source_dir() + "/tests/wan/sms_peer.py' " + args + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        output.append(buffer, n);
    // release() comes first so that the unique_ptr does not close the pipe a second time; closing
    // by hand is what gives the exit status.
    EXPECT_EQ(::pclose(pipe.release()), 0) << command;
    return output;
}

// getline gives no field after a final separator, so the last step adds it: "a\tb\t" gives "a",
// "b" and "". Without it a message with an empty text would lose its last column and fail the
// field count.
std::vector<std::string> split(std::string const& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator))
        fields.push_back(field);
    if (!line.empty() && line.back() == separator)
        fields.emplace_back();
    return fields;
}

// One final newline is dropped, or split would add an empty last line and upset the counts the
// tests compare.
std::vector<std::string> lines(std::string text) {
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.empty() ? std::vector<std::string>{} : split(text, '\n');
}

std::string to_hex(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

std::string from_hex(std::string const& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// UCS-2 (big-endian, no surrogates in these rows) to UTF-8.
std::string ucs2_to_utf8(std::string const& raw) {
    std::string out;
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        // Without the unsigned char casts a byte of 0x80 or above could be sign-extended and spoil
        // the high bits. The bytes 20 AC give 0x20AC, which takes the three-byte branch and comes
        // out as E2 82 AC.
        unsigned c = static_cast<unsigned char>(raw[i]) << 8 | static_cast<unsigned char>(raw[i + 1]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool ends_with(std::string const& text, std::string const& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void replace_all(std::string& text, std::string const& from, std::string const& to) {
    // The search resumes after the inserted text, so a replacement is not itself searched. An
    // empty from would match at every position.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

struct message {
    std::string where;
    std::string pdu;
    bool raw = false;
    bool header = false;
};

}  // namespace

TEST(SmsPeer, MessagesBuiltByPythonParseToTheirFields) {
    auto built = lines(peer("random 3000 20240517"));
    // Stops here if the script failed; with no lines the loop below would pass without checking
    // anything.
    ASSERT_EQ(built.size(), 3000u);
    for (std::size_t i = 0; i < built.size(); ++i) {
        auto f = split(built[i], '\t');
        ASSERT_EQ(f.size(), 4u) << built[i];
        RxSMS sms(SmsMemory::SM, 0, false);
        ASSERT_TRUE(sms.ParsePdu(f[0])) << "message " << i << ": " << f[0];
        EXPECT_EQ(sms.GetOriginator(), f[1]) << "message " << i << ": " << f[0];
        EXPECT_EQ(sms.GetTimeStamp(), f[2]) << "message " << i << ": " << f[0];
        // The text travels as hexadecimal, so a tab or line break in it cannot split the row.
        // to_hex writes lower case, and the script's column has to match that.
        EXPECT_EQ(to_hex(sms.GetText()), f[3]) << "message " << i << ": " << f[0];
    }
}

// tshark reads the message without the service centre's part, in the
// direction the message travels: delivered to the modem, or submitted by
// it.  The fields both read must agree.
TEST(SmsPeer, TsharkReadsTheSameFields) {
    std::vector<message> messages;
    for (auto const& r : lum::test::wan::pdu_rows())
        messages.push_back({"row at line " + std::to_string(r.line), r.pdu, r.raw, r.header});
    auto built = lines(peer("random 500 77"));
    for (std::size_t i = 0; i < built.size(); ++i) {
        auto f = split(built[i], '\t');
        ASSERT_EQ(f.size(), 4u) << built[i];
        messages.push_back({"python message " + std::to_string(i), f[0]});
    }
    std::string const listing = "/tmp/sms-tshark-listing.txt";
    {
        // The inner block closes the file, and so flushes it, before the script opens it.
        std::ofstream out(listing);
        for (auto const& m : messages) {
            std::string bytes = from_hex(m.pdu);
            // The first byte counts the bytes of the service centre's part: 07 skips eight bytes
            // in all, 00 skips just itself.
            std::string tpdu = bytes.substr(1 + static_cast<unsigned char>(bytes[0]));
            out << ((tpdu[0] & 3) == 1 ? "submit " : "deliver ") << to_hex(tpdu) << "\n";
        }
    }
    auto decoded = lines(peer("tshark " + listing));
    ASSERT_EQ(decoded.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto const& m = messages[i];
        auto f = split(decoded[i], '\t');
        ASSERT_EQ(f.size(), 7u) << m.where << ": " << decoded[i];
        std::string const& type = f[0], &address = f[1], &alphabet = f[3], &stamp = f[6];
        std::string text = from_hex(f[4]), body = from_hex(f[5]);
        RxSMS sms(SmsMemory::SM, 0, false);
        ASSERT_TRUE(sms.ParsePdu(m.pdu)) << m.where;
        std::string at = m.where + ": " + m.pdu;

        std::string originator = sms.GetOriginator();
        if (!originator.empty() && originator[0] == '+')
            originator.erase(0, 1);   // tshark shows the number alone
        EXPECT_EQ(originator, address) << at;

        if (type == "0") {
            std::string const& ours = sms.GetTimeStamp();
            ASSERT_EQ(ours.size(), 20u) << at;
            // The stamp keeps the zone's digits as received, with the sign in the high digit's top
            // bit, while tshark shows a signed number. "+08" gives "+8"; for "+84" the high digit
            // 8 has the bit set, so the zone becomes "-4".
            unsigned zone_high = ours[18] - '0', zone_low = ours[19] - '0';
            std::string zone = std::string(zone_high & 8 ? "-" : "+") +
                               std::to_string((zone_high & 7) * 10 + zone_low);
            EXPECT_EQ(ours.substr(0, 17) + " " + zone, stamp) << at;
        } else {
            EXPECT_EQ(type, "1") << at;
            EXPECT_EQ(sms.GetTimeStamp(), "") << at;
        }

        // The alphabet: where tshark reads a reserved coding scheme it shows
        // no text; this parser reads those as 7-bit.
        if (alphabet == "reserved")
            continue;
        if (alphabet == "gsm7") {
            EXPECT_FALSE(m.raw) << at;
            // 0x09 is the small c with cedilla here, the capital in tshark
            replace_all(text, "Ç", "ç");
            // tshark shows line ends (CR LF as one) as blanks and other
            // controls escaped
            std::string ours = sms.GetText();
            // The pair has to go first; replaced singly, CR LF would become two blanks.
            replace_all(ours, "\r\n", " ");
            replace_all(ours, "\n", " ");
            replace_all(ours, "\r", " ");
            replace_all(ours, "\f", "\\xc");
            // This parser keeps the user data header at the front of the text and tshark leaves it
            // out, so only the end can be compared.
            if (m.header) {
                EXPECT_TRUE(ends_with(ours, text)) << at << ": " << text;
            } else {
                EXPECT_EQ(ours, text) << at;
            }
        } else if (alphabet == "ucs2") {
            EXPECT_TRUE(m.raw) << at;
            // GetText returns the UCS-2 bytes as they came, so they are converted before the
            // comparison with tshark's UTF-8.
            EXPECT_EQ(ucs2_to_utf8(sms.GetText()), text) << at;
        } else {
            EXPECT_EQ(alphabet, "8bit") << at;
            if (m.header) {
                EXPECT_TRUE(ends_with(sms.GetText(), body)) << at;
            } else {
                EXPECT_EQ(sms.GetText(), body) << at;
            }
        }
    }
}
