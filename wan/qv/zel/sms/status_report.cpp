/*
 * Reads a delivery report in a single pass over its PDU and hands the fields over together. They
 * land in locals first, and Set is called only after the last one was read, which is what keeps
 * the caller's report unchanged on failure.
 */
#include "qv/zel/sms/status_report.h"

#include <cstdint>
#include <vector>

#include "qv/zel/sms/pdu_reader.h"

namespace qv::zel::SMS {

void SMSStatusReport::Set(int octet, int reference, int address_type,
                          std::string const& address, std::string const& service_centre_time,
                          std::string const& discharge, int report_status) {
    first_octet = octet;
    message_reference = reference;
    recipient_type_of_address = address_type;
    recipient_address = address;
    service_centre_time_stamp = service_centre_time;
    discharge_time = discharge;
    status = report_status;
}

bool ParseSMSStatusReport(int length, std::string const& pdu, SMSStatusReport& report) {
    std::vector<std::uint8_t> bytes;
    if (!pdu::hex_to_bytes(pdu, bytes))
        return false;
    // The length is in hexadecimal characters, so 51 allows 26 bytes. Zero or a negative length
    // allows none, and the first take then fails; without the test a negative value would convert
    // to a huge limit.
    std::size_t limit = length > 0 ? (static_cast<std::size_t>(length) + 1) / 2 : 0;
    pdu::reader in(bytes, limit);
    std::uint8_t centre_length, first_octet, reference, address_type, status;
    std::string address, centre_time, discharge_time;
    // The order of these calls is the layout of the report, and || stops at the first field that
    // does not fit. Both time stamps keep semi-octets above 9 readable as a to f.
    if (!in.take(centre_length) || !in.skip(centre_length) || !in.take(first_octet) ||
        !in.take(reference) || !in.take_address(address, address_type) ||
        !in.take_time_stamp(centre_time, pdu::time_digits::hexadecimal) ||
        !in.take_time_stamp(discharge_time, pdu::time_digits::hexadecimal) || !in.take(status))
        return false;
    report.Set(first_octet, reference, address_type, address, centre_time, discharge_time,
               status);
    return true;
}

}  // namespace qv::zel::SMS
