// The table of short-message PDUs shared by the parser's tests, the
// cross-check against tshark and the fuzz seeds: the hexadecimal text as a
// modem lists it and what the parser makes of it.
#pragma once

#include <string>
#include <vector>

namespace lum::test::wan {

struct pdu_row {
    int line;
    std::string pdu;
    std::string originator;
    std::string time_stamp;
    std::string text;
    bool raw = false;      // 8-bit or UCS-2: the text is the user data bytes
    bool header = false;   // a user data header leads the text
};

// Centre "+31624000000" where one is given; delivered messages at
// 24/05/17 13:45:09, zone +2 hours, unless the row says otherwise.
inline std::vector<pdu_row> const& pdu_rows() {
    static std::vector<pdu_row> const rows = {
        // delivered: originators
        {__LINE__, "07911326040000F004039164F70000425071315490800AE8329BFD4697D9EC37", "+467",
         "24/05/17,13:45:09+08", "hellohello"},
        {__LINE__, "07911326040000F0040781A0CBEDF900004250713154908002C834", "0*#abc9",
         "24/05/17,13:45:09+08", "Hi"},
        {__LINE__, "07911326040000F00407D0D4F29C0E0000425071315490800178", "Test",
         "24/05/17,13:45:09+08", "x"},
        {__LINE__, "07911326040000F0040ED04F78591EA6BFE500004250713154908002EF35", "Operator",
         "24/05/17,13:45:09+08", "ok"},
        {__LINE__, "0004039164F7000042507131549080017A", "+467", "24/05/17,13:45:09+08", "z"},
        // delivered: 7-bit texts around the carried eighth septet
        {__LINE__, "07911326040000F004039164F70000425071315490800741E19058341E01", "+467",
         "24/05/17,13:45:09+08", "ABCDEFG"},
        {__LINE__, "07911326040000F004039164F70000425071315490800841E19058341E91", "+467",
         "24/05/17,13:45:09+08", "ABCDEFGH"},
        {__LINE__, "07911326040000F004039164F70000425071315490800941E19058341E9149", "+467",
         "24/05/17,13:45:09+08", "ABCDEFGHI"},
        {__LINE__, "07911326040000F004039164F70000425071315490800F41E19058341E9149E592D9743E01",
         "+467", "24/05/17,13:45:09+08", "ABCDEFGHIJKLMNO"},
        {__LINE__, "07911326040000F004039164F70000425071315490801041E19058341E9149E592D9743EA1",
         "+467", "24/05/17,13:45:09+08", "ABCDEFGHIJKLMNOP"},
        {__LINE__, "07911326040000F004039164F70000425071315490800941E19058341E3765", "+467",
         "24/05/17,13:45:09+08", "ABCDEFG€"},   // the escape is the carried septet
        {__LINE__,
         "07911326040000F004039164F70000425071315490801250797A5C06D53665D006F55E6F521B20", "+467",
         "24/05/17,13:45:09+08", "Price 5€ {ok}|"},
        {__LINE__, "07911326040000F004039164F700004250713154908000", "+467",
         "24/05/17,13:45:09+08", ""},
        {__LINE__, "07911326040000F004039164F7000C4250713154908002E834", "+467",
         "24/05/17,13:45:09+08", "hi"},   // coding scheme bits 3: the 7-bit alphabet
        // the zone's sign bit is not read
        {__LINE__, "07911326040000F004039164F700009921133295954804EC30BD0C", "+467",
         "99/12/31,23:59:59+84", "late"},
        // raw user data
        {__LINE__, "07911326040000F004039164F70004425071315490800400FF411B", "+467",
         "24/05/17,13:45:09+08", std::string("\x00\xFF" "A\x1B", 4), true},
        {__LINE__, "07911326040000F004039164F700084250713154908004004120AC", "+467",
         "24/05/17,13:45:09+08", std::string("\x00" "A\x20\xAC", 4), true},
        // a user data header stays in the text
        {__LINE__, "07911326040000F044039164F70004425071315490800A050003A7020170617274", "+467",
         "24/05/17,13:45:09+08", std::string("\x05\x00\x03\xA7\x02\x01part", 10), true, true},
        {__LINE__, "07911326040000F044039164F700004250713154908009050003A70201D069", "+467",
         "24/05/17,13:45:09+08", "é@ø8* @hi", false, true},
        // submitted (the modem's outbox): the recipient, each validity format
        {__LINE__, "00012A039164F7000003EF3A1D", "+467", "", "out"},
        {__LINE__, "00112A048110320000A703EF3A1D", "0123", "", "out"},
        {__LINE__, "00092A039164F7000042000000000000" "03EF3A1D", "+467", "", "out"},
        {__LINE__, "00192A039164F700004221133295858003EF3A1D", "+467", "", "out"},
    };
    return rows;
}

}  // namespace lum::test::wan
