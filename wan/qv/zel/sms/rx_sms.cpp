/*
 * Parses a message's PDU into text, time stamp and originator, and manages the lifetime of
 * messages by reference count. ParsePdu clears the object, lets parse fill a local result and
 * moves it in only when the whole PDU was read, so IsValid never covers half a message. The fields
 * are read strictly in wire order, with the first octet deciding which of them are present.
 * RxSMSMap gives back the one reference it holds on each message when it is destroyed.
 */
#include "qv/zel/sms/rx_sms.h"

#include <cstdint>
#include <vector>

#include "qv/reporters.h"
#include "qv/zel/sms/pdu_reader.h"

namespace qv::zel::SMS {

namespace {

// first octet
constexpr unsigned message_type_mask = 0x03;
constexpr unsigned deliver = 0;
constexpr unsigned submit = 1;
constexpr unsigned validity_format_shift = 3;
constexpr unsigned validity_format_mask = 0x03;
constexpr unsigned validity_none = 0;
constexpr unsigned validity_relative = 2;
constexpr std::size_t relative_validity_bytes = 1;
constexpr std::size_t other_validity_bytes = 7;   // enhanced and absolute

// data coding scheme, bits 2 and 3
constexpr unsigned alphabet_shift = 2;
constexpr unsigned alphabet_mask = 0x03;
constexpr unsigned eight_bit_alphabet = 1;
constexpr unsigned ucs2_alphabet = 2;

struct parsed {
    std::string text, time_stamp, originator;
};

bool parse(std::string const& hex, parsed& out) {
    std::vector<std::uint8_t> bytes;
    if (!pdu::hex_to_bytes(hex, bytes))
        return false;
    pdu::reader in(bytes);
    std::uint8_t centre_length, first_octet, byte, coding;
    // The service centre block is skipped by its own length; a length of 0 simply moves on to the
    // first octet.
    if (!in.take(centre_length) || !in.skip(centre_length) || !in.take(first_octet))
        return false;
    unsigned type = first_octet & message_type_mask;
    if (type != deliver && type != submit)
        return false;
    // Only a submitted message has this byte, and leaving it in place would shift every later
    // field by one.
    if (type == submit && !in.skip(1))   // message reference
        return false;
    if (!in.take_address(out.originator, byte))
        return false;
    if (!in.take(byte) || !in.take(coding))   // protocol identifier, coding scheme
        return false;
    if (type == deliver) {
        if (!in.take_time_stamp(out.time_stamp, pdu::time_digits::decimal))
            return false;
    } else {
        // The validity period has no length of its own, so the first octet must tell it. For 0x11
        // the type is 1 (submit) and the format (0x11 >> 3) & 3 is 2, so one byte is skipped.
        unsigned format = (first_octet >> validity_format_shift) & validity_format_mask;
        std::size_t validity = format == validity_none       ? 0
                               : format == validity_relative ? relative_validity_bytes
                                                             : other_validity_bytes;
        if (!in.skip(validity))
            return false;
    }
    std::uint8_t length;
    if (!in.take(length))
        return false;
    // A coding of 0x08 gives 2, the UCS-2 alphabet; 0x04 gives 1, the 8-bit one. The other two
    // values are read as packed septets.
    unsigned alphabet = (coding >> alphabet_shift) & alphabet_mask;
    if (alphabet == eight_bit_alphabet || alphabet == ucs2_alphabet) {
        out.text = in.rest();
        return true;
    }
    // The length counts septets here, and it is needed because 7 and 8 septets both fill 7 bytes.
    return in.take_septets(length, out.text);
}

}  // namespace

RxSMS::RxSMS(SmsMemory storage, unsigned index, bool read)
    : storage_(storage), index_(index), read_(read) {}

void RxSMS::DecrementReferenceCount() const {
    // The object may be gone after this call, so a caller must not touch it once it has given up
    // its reference. Only objects made with new may reach a count of 0.
    if (--references_ == 0)
        delete this;
}

bool RxSMS::MarkAsRead() {
    if (read_)
        return false;
    read_ = true;
    return true;
}

void RxSMS::SetInformationIsNotValid() {
    valid_ = false;
    text_.clear();
    time_stamp_.clear();
    originator_.clear();
}

bool RxSMS::ParsePdu(std::string const& pdu) {
    // Clearing first means a failed second parse does not leave the earlier message's data behind.
    // Storage, index and read flag are untouched.
    SetInformationIsNotValid();
    parsed out;
    if (!parse(pdu, out))
        return false;
    text_ = std::move(out.text);
    time_stamp_ = std::move(out.time_stamp);
    originator_ = std::move(out.originator);
    valid_ = true;
    return true;
}

RxSMSMap::RxSMSMap(messages* map) : map_(map) {
    if (!map_)
        ::qv::__qv_assert_failed(__FILE__, __LINE__, "RxSMSMap");
}

RxSMSMap::~RxSMSMap() {
    // The constructor reports a null map but still stores it, so it has to be tested again here.
    if (!map_)
        return;
    for (auto const& [index, message] : *map_)
        if (message)
            message->DecrementReferenceCount();
}

}  // namespace qv::zel::SMS
