// A delivery status report (3GPP TS 23.040 SMS-STATUS-REPORT) in
// hexadecimal PDU form.
#pragma once

#include <string>

namespace qv::zel::SMS {

struct SMSStatusReport {
    SMSStatusReport() = default;
    void Set(int first_octet, int reference, int address_type, std::string const& address,
             std::string const& service_centre_time, std::string const& discharge_time,
             int status);

    int first_octet = 0;
    int message_reference = 0;
    int recipient_type_of_address = 0;
    std::string recipient_address;
    std::string service_centre_time_stamp;   // "yy/mm/dd,hh:mm:ss+zz", hex digits
    std::string discharge_time;              // the same form
    int status = 0;
};

// Parses a report whose text is `length` hexadecimal characters long: no
// field may lie past (length + 1) / 2 bytes nor past the text's own bytes.
// `report` changes only when the parse succeeds.
bool ParseSMSStatusReport(int length, std::string const& pdu, SMSStatusReport& report);

}  // namespace qv::zel::SMS
