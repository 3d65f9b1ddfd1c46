// Short-message PDUs as a modem lists them, the storage and status names,
// and the shared message objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "qv/zel/sms/memory.h"
#include "qv/zel/sms/rx_sms.h"
#include "qv/zel/sms/status_report.h"
#include "sms_rows.h"
#include "support/checks.h"
#include "support/device.h"

using namespace qv::zel::SMS;
using lum::test::wan::pdu_row;
using lum::test::wan::pdu_rows;

TEST(SmsNames, StorageNamesAndValues) {
    EXPECT_EQ(ConvertSmsMemory("SM"), SmsMemory::SM);
    EXPECT_EQ(ConvertSmsMemory("ME"), SmsMemory::ME);
    // Names match exactly: a change of case or a trailing blank gives Unknown, as does a storage
    // the enum lacks.
    for (char const* other : {"sm", "SM ", "", "MT", "BM"})
        EXPECT_EQ(ConvertSmsMemory(other), SmsMemory::Unknown) << other;
    EXPECT_EQ(SmsMemoryStr(SmsMemory::SM), "SM");
    EXPECT_EQ(SmsMemoryStr(SmsMemory::ME), "ME");
    EXPECT_EQ(SmsMemoryStr(SmsMemory::Unknown), "Unknown");
    EXPECT_EQ(SmsMemoryStr(static_cast<SmsMemory>(7)), "Unknown");

    struct row {
        int line;
        int value;
        bool converts;
    } const rows[] = {
        {__LINE__, 0, true}, {__LINE__, 1, true},   {__LINE__, 2, true},
        {__LINE__, 3, false}, {__LINE__, 255, false}, {__LINE__, -1, false},
    };
    for (auto const& r : rows) {
        // out starts as ME, value 2, so a refused value must leave that 2 in place. The rows for 0
        // and 1 show that an accepted value is written; the row for 2 can only show the answer.
        SmsMemory out = SmsMemory::ME;
        EXPECT_EQ(ConvertSmsMemory(r.value, out), r.converts) << "row at line " << r.line;
        EXPECT_EQ(static_cast<int>(out), r.converts ? r.value : 2) << "row at line " << r.line;
    }
}

TEST(SmsNames, StatusNamesAndValues) {
    struct row {
        int line;
        char const* name;
        int value;   // -1: no such status
    } const rows[] = {
        {__LINE__, "REC UNREAD", 0}, {__LINE__, "REC READ", 1}, {__LINE__, "STO UNSENT", 2},
        {__LINE__, "STO SENT", 3},   {__LINE__, "ALL", 4},      {__LINE__, "READ", -1},
        {__LINE__, "rec read", -1},  {__LINE__, "ALL ", -1},    {__LINE__, "", -1},
    };
    for (auto const& r : rows) {
        // As above, the starting value is the witness: StoredSent is 3, and a name that is refused
        // must leave it there.
        auto out = StatusOfMessageInMemory::StoredSent;
        EXPECT_EQ(ConvertStatusOfMessageInMemory(r.name, out), r.value >= 0)
            << "row at line " << r.line;
        EXPECT_EQ(static_cast<int>(out), r.value >= 0 ? r.value : 3) << "row at line " << r.line;
        if (r.value >= 0) {
            // Each accepted name is also turned back from its value, so the two directions cannot
            // drift apart.
            EXPECT_EQ(StatusOfMessageInMemoryStr(static_cast<StatusOfMessageInMemory>(r.value)),
                      r.name);
        }
    }
    // 5 is the first value past "ALL", and -1 lies below the range; both must get a name rather
    // than index outside a table.
    EXPECT_EQ(StatusOfMessageInMemoryStr(static_cast<StatusOfMessageInMemory>(5)), "UNKNOWN");
    EXPECT_EQ(StatusOfMessageInMemoryStr(static_cast<StatusOfMessageInMemory>(-1)), "UNKNOWN");
}

namespace {

// What a failed parse must leave behind: no validity and three empty fields. It proves something
// only if the object held a good message before, so callers parse one first.
void expect_not_valid(RxSMS const& sms, std::string const& where) {
    EXPECT_FALSE(sms.IsValid()) << where;
    EXPECT_EQ(sms.GetText(), "") << where;
    EXPECT_EQ(sms.GetTimeStamp(), "") << where;
    EXPECT_EQ(sms.GetOriginator(), "") << where;
}

std::string where(pdu_row const& r) { return "row at line " + std::to_string(r.line); }

}  // namespace

TEST(SmsPdu, ParsesEveryRowOfTheTable) {
    for (auto const& r : pdu_rows()) {
        // Storage and index come from the constructor; the checks below show that parsing leaves
        // them alone.
        RxSMS sms(SmsMemory::SM, 3, false);
        ASSERT_TRUE(sms.ParsePdu(r.pdu)) << where(r);
        EXPECT_TRUE(sms.IsValid()) << where(r);
        EXPECT_EQ(sms.GetOriginator(), r.originator) << where(r);
        EXPECT_EQ(sms.GetTimeStamp(), r.time_stamp) << where(r);
        EXPECT_EQ(sms.GetText(), r.text) << where(r);
        EXPECT_EQ(sms.GetStorage(), SmsMemory::SM);
        EXPECT_EQ(sms.GetIndex(), 3u);
        // lower-case digits are the same PDU
        std::string lower = r.pdu;
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        RxSMS again(SmsMemory::ME, 0, true);
        ASSERT_TRUE(again.ParsePdu(lower)) << where(r);
        EXPECT_EQ(again.GetText(), r.text) << where(r);
    }
}

// A PDU cut short at any byte fails, but for the raw 8-bit and UCS-2
// texts, which are the bytes that are there once the length byte is.
TEST(SmsPdu, EveryFieldCutShortFails) {
    // One object serves every cut, so each result also shows that nothing carries over from the
    // parse before.
    RxSMS sms(SmsMemory::SM, 1, false);
    for (auto const& r : pdu_rows()) {
        std::size_t bytes = r.pdu.size() / 2;
        // First byte of a raw text, counted from the end of the PDU. The row with text 00 FF 41 1B
        // has 27 bytes, so its text starts at 23: a cut at 22 loses the length byte and fails, a
        // cut at 23 parses with an empty text. Other rows get the full size, which no cut reaches.
        std::size_t raw_start = r.raw ? bytes - r.text.size() : bytes;
        for (std::size_t cut = 0; cut < bytes; ++cut) {
            // Fills the object again, so that a failing cut has fields to clear.
            ASSERT_TRUE(sms.ParsePdu(pdu_rows().front().pdu));
            std::string at = where(r) + ", cut at byte " + std::to_string(cut);
            bool parsed = sms.ParsePdu(r.pdu.substr(0, 2 * cut));
            EXPECT_EQ(parsed, cut >= raw_start) << at;
            if (parsed) {
                // The bytes kept beyond raw_start are the text: in the 27-byte row, a cut at 25
                // leaves the first two.
                EXPECT_EQ(sms.GetText(), r.text.substr(0, cut - raw_start)) << at;
            } else {
                expect_not_valid(sms, at);
            }
        }
    }
}

TEST(SmsPdu, MalformedTextsFailAndLeaveNothing) {
    std::string const good = pdu_rows().front().pdu;
    struct row {
        int line;
        std::string pdu;
    } const rows[] = {
        {__LINE__, good.substr(1)},                           // odd length
        {__LINE__, good + "0"},
        {__LINE__, "0"},
        {__LINE__, ""},
        {__LINE__, "1g" + good.substr(2)},                    // not two hexadecimal digits
        {__LINE__, good.substr(0, 20) + "G1" + good.substr(22)},
        {__LINE__, good.substr(0, 20) + " 1" + good.substr(22)},
        {__LINE__, good.substr(0, 20) + "+1" + good.substr(22)},
        {__LINE__, good.substr(0, 20) + "-1" + good.substr(22)},
        {__LINE__, good.substr(0, good.size() - 2) + "\r\n"},
        {__LINE__, "0x" + good.substr(2)},
        {__LINE__, "0006039164F7"},                           // message type 2 (status report)
        {__LINE__, "0007039164F7"},                           // message type 3 (reserved)
        {__LINE__, "00"},                                     // nothing after the centre
        {__LINE__, "05911326040000"},                         // centre runs past the end
        {__LINE__, "0004FF9164F70000"},                       // address runs past the end
        {__LINE__, "000400D000004250713154908001"},           // one septet, no byte
        {__LINE__, "00040391"},                               // no room for the digits
    };
    RxSMS sms(SmsMemory::SM, 1, false);
    for (auto const& r : rows) {
        // Each bad text follows a good one, so a field that survives the failure is seen.
        ASSERT_TRUE(sms.ParsePdu(good));
        EXPECT_FALSE(sms.ParsePdu(r.pdu)) << "row at line " << r.line;
        expect_not_valid(sms, "row at line " + std::to_string(r.line));
    }
}

// The length byte of a 7-bit text asks for septets; more than the bytes
// hold is a corrupt PDU, not a shorter text.
TEST(SmsPdu, SeptetCountBeyondTheBytesFails) {
    // Fifteen bytes, or 30 digits, come before the length byte, which is why the replacements
    // below write at offset 30. Adding or removing a field here moves that offset.
    std::string const eight = "0004039164F7000042507131549080" "08" "41E19058341E91";
    RxSMS sms(SmsMemory::SM, 1, false);
    EXPECT_TRUE(sms.ParsePdu(eight));
    EXPECT_EQ(sms.GetText(), "ABCDEFGH");
    std::string nine = eight;
    // Eight septets take 56 bits and fill the seven bytes exactly. Nine would need 63 bits, so an
    // eighth byte.
    nine.replace(30, 2, "09");
    EXPECT_FALSE(sms.ParsePdu(nine));
    expect_not_valid(sms, "nine septets in seven bytes");
    // The most a length byte can ask for: 255 septets, or 224 bytes, against the seven present.
    nine.replace(30, 2, "FF");
    EXPECT_FALSE(sms.ParsePdu(nine));
}

// MarkAsRead answers true only when it changes the state. A message constructed with true as its
// last argument counts as read already, so even its first call answers false.
TEST(SmsPdu, MarkAsReadAnswersOnlyTheFirstTime) {
    RxSMS unread(SmsMemory::ME, 2, false);
    EXPECT_FALSE(unread.HasBeenRead());
    EXPECT_TRUE(unread.MarkAsRead());
    EXPECT_TRUE(unread.HasBeenRead());
    EXPECT_FALSE(unread.MarkAsRead());
    RxSMS read(SmsMemory::ME, 2, true);
    EXPECT_FALSE(read.MarkAsRead());
}

namespace {

// Counts its destructions, so a test sees each message freed exactly once.
struct counted_sms : RxSMS {
    counted_sms(unsigned index, std::map<unsigned, int>& freed)
        : RxSMS(SmsMemory::SM, index, false), freed_(freed) {}
    ~counted_sms() override { ++freed_[GetIndex()]; }
    std::map<unsigned, int>& freed_;
};

}  // namespace

TEST(SmsMap, AMessageHeldByTwoMapsIsFreedWithTheSecond) {
    std::map<unsigned, int> freed;
    auto* shared = new counted_sms(1, freed);
    auto* only_first = new counted_sms(2, freed);
    auto* only_second = new counted_sms(3, freed);
    auto first = std::make_unique<RxSMSMap>(new RxSMSMap::messages{{1, shared}, {2, only_first}});
    // Building a map does not raise the count, so whoever puts a message in a second map must do
    // so first. The count starts at 1 for the first holder and is 2 here; without this call the
    // first map's end would free a message the second still points to.
    shared->IncrementReferenceCount();
    EXPECT_EQ(shared->GetReferenceCount(), 2u);
    auto second =
        std::make_unique<RxSMSMap>(new RxSMSMap::messages{{1, shared}, {3, only_second}});
    ASSERT_NE(second->GetMap(), nullptr);
    EXPECT_EQ(second->GetMap()->at(3), only_second);

    first.reset();
    // The first map gave up one reference to each of its messages: message 2 went from 1 to 0 and
    // was freed, message 1 from 2 to 1. An index enters the tally only on destruction, so the
    // missing 1 means it is alive.
    EXPECT_EQ(freed, (std::map<unsigned, int>{{2, 1}}));
    EXPECT_EQ(shared->GetReferenceCount(), 1u);
    EXPECT_TRUE(shared->ParsePdu(pdu_rows().front().pdu));   // still a live object
    second.reset();
    EXPECT_EQ(freed, (std::map<unsigned, int>{{1, 1}, {2, 1}, {3, 1}}));
}

TEST(SmsMap, MessagesAreReleasedInIndexOrder) {
    std::vector<unsigned> order;
    // Notes its index when destroyed, so the vector records the order of release. The vector is
    // declared before the map and outlives it.
    struct ordered_sms : RxSMS {
        ordered_sms(unsigned index, std::vector<unsigned>& order)
            : RxSMS(SmsMemory::ME, index, true), order_(order) {}
        ~ordered_sms() override { order_.push_back(GetIndex()); }
        std::vector<unsigned>& order_;
    };
    auto* map = new RxSMSMap::messages;
    // Inserted out of order on purpose: 7, 2, 30, 0 must come out as 0, 2, 7, 30, so the order
    // follows the key and not the insertion.
    for (unsigned index : {7u, 2u, 30u, 0u})
        (*map)[index] = new ordered_sms(index, order);
    { RxSMSMap owner(map); }
    EXPECT_EQ(order, (std::vector<unsigned>{0, 2, 7, 30}));
}

TEST(SmsMap, ANullMapIsReportedAndKept) {
    // Capturing has to begin before the map is constructed, since the constructor makes the
    // report.
    lum::test::captured_output out;
    {
        RxSMSMap none(nullptr);
        EXPECT_EQ(none.GetMap(), nullptr);
    }
    // Read after the inner block, so that output from the destructor of the null map would be
    // caught too.
    std::string report = out.text();
    // rfind with position 0 matches only at the start, so nothing may come before the report.
    EXPECT_EQ(report.rfind("ASSERT FAILED: \t", 0), 0u) << report;
    EXPECT_NE(report.find(" RxSMSMap(...)\n"), std::string::npos) << report;
    EXPECT_EQ(report.find('\n'), report.size() - 1) << report;   // one report, nothing more
}

namespace {

// No centre; SMS-STATUS-REPORT, reference 42, recipient +31641600986, the
// centre's time stamp, a discharge time with semi-octets above 9, status 0.
std::string const report_pdu = "00" "06" "2A" "0B911346610089F6" "42507131549080"
                               "A1B2C3D4E5F607" "00";
// With a centre, a national recipient and status 0x46.
std::string const second_report_pdu = "07911326040000F0" "46" "FF" "04811032"
                                      "99213121436500" "99213121436580" "46";

void expect_report(SMSStatusReport const& got, SMSStatusReport const& want, std::string const& at) {
    EXPECT_EQ(got.first_octet, want.first_octet) << at;
    EXPECT_EQ(got.message_reference, want.message_reference) << at;
    EXPECT_EQ(got.recipient_type_of_address, want.recipient_type_of_address) << at;
    EXPECT_EQ(got.recipient_address, want.recipient_address) << at;
    EXPECT_EQ(got.service_centre_time_stamp, want.service_centre_time_stamp) << at;
    EXPECT_EQ(got.discharge_time, want.discharge_time) << at;
    EXPECT_EQ(got.status, want.status) << at;
}

// Values that no parsed report can hold, since its octets are not negative. They show whether a
// failed parse wrote to the caller's object.
SMSStatusReport sentinel() {
    SMSStatusReport r;
    r.Set(-1, -2, -3, "untouched", "t1", "t2", -4);
    return r;
}

}  // namespace

TEST(SmsStatusReport, ParsesAReport) {
    SMSStatusReport want;
    // Semi-octets are swapped in each byte, so A1 reads "1a" and digits above 9 stay as
    // hexadecimal letters. The recipient has 0B, or 11, digits in six bytes, and the F in F6 is
    // filler. Type 0x91 puts a "+" before the number; 0x81 in the second report does not.
    want.Set(0x06, 42, 0x91, "+31641600986", "24/05/17,13:45:09+08", "1a/2b/3c,4d:5e:6f+70", 0);
    SMSStatusReport got;
    EXPECT_EQ(got.first_octet, 0);
    EXPECT_EQ(got.recipient_address, "");
    int length = static_cast<int>(report_pdu.size());
    ASSERT_TRUE(ParseSMSStatusReport(length, report_pdu, got));
    expect_report(got, want, "first report");
    // an odd count of characters rounds up to the same bytes
    got = sentinel();
    // The report has 52 characters; 51 still counts as 26 bytes.
    ASSERT_TRUE(ParseSMSStatusReport(length - 1, report_pdu, got));
    expect_report(got, want, "odd length");

    // got still holds the first report, so each field must be overwritten for this comparison to
    // pass.
    want.Set(0x46, 255, 0x81, "0123", "99/12/13,12:34:56+00", "99/12/13,12:34:56+08", 0x46);
    ASSERT_TRUE(ParseSMSStatusReport(static_cast<int>(second_report_pdu.size()),
                                     second_report_pdu, got));
    expect_report(got, want, "second report");
}

// Every field must lie within the limit the length gives, and within the
// bytes that are there: a limit larger than the text does not let a field
// run past its end.
TEST(SmsStatusReport, EveryFieldPastTheLimitFails) {
    SMSStatusReport const untouched = sentinel();
    int bytes = static_cast<int>(report_pdu.size() / 2);
    // The limit runs in bytes from 0 to 25, one short of the whole report, so it falls inside or
    // just before each field in turn.
    for (int limit = 0; limit < bytes; ++limit) {
        std::string at = "limit " + std::to_string(limit);
        SMSStatusReport got = sentinel();
        EXPECT_FALSE(ParseSMSStatusReport(2 * limit, report_pdu, got)) << at;
        expect_report(got, untouched, at);
        // One character fewer rounds up to the same byte limit, or is -1 when the limit is 0. got
        // is not reset between the calls, as each failure must leave it untouched.
        EXPECT_FALSE(ParseSMSStatusReport(2 * limit - 1, report_pdu, got)) << at;
        expect_report(got, untouched, at);
        // the same text cut there, with a limit past its end
        EXPECT_FALSE(ParseSMSStatusReport(4 * bytes, report_pdu.substr(0, 2 * limit), got)) << at;
        expect_report(got, untouched, at);
    }
    SMSStatusReport got = sentinel();
    // A limit of 104 characters for a text of 52 is accepted as long as every field is really
    // there.
    EXPECT_TRUE(ParseSMSStatusReport(4 * bytes, report_pdu, got));
    for (int length : {-1, -100, 0}) {
        got = sentinel();
        EXPECT_FALSE(ParseSMSStatusReport(length, report_pdu, got)) << length;
        expect_report(got, untouched, "length " + std::to_string(length));
    }
}

TEST(SmsStatusReport, MalformedTextsFail) {
    SMSStatusReport const untouched = sentinel();
    // In turn: a text that lost its first digit, a bad digit inside the recipient's number, a bad
    // second digit in the first byte, and an address length of 255 digits that runs past the end.
    for (std::string pdu : {report_pdu.substr(1), report_pdu.substr(0, 10) + "x0" +
                                                      report_pdu.substr(12),
                            std::string("0G") + report_pdu.substr(2),
                            "00062A" "FF91" + report_pdu.substr(10)}) {
        SMSStatusReport got = sentinel();
        EXPECT_FALSE(ParseSMSStatusReport(static_cast<int>(pdu.size()), pdu, got)) << pdu;
        expect_report(got, untouched, pdu);
    }
}
