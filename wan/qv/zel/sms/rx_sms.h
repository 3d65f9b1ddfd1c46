// A received or stored short message, parsed from the PDU text a modem
// lists for it (3GPP TS 23.040), and the map that holds a listing.
//
// Messages are shared by reference count.  The counts are not atomic: a
// message and the maps that hold it belong to one thread at a time.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "qv/zel/sms/memory.h"

namespace qv::zel::SMS {

class RxSMS {
public:
    // Count 1, not valid, empty strings.
    RxSMS(SmsMemory storage, unsigned index, bool read);
    virtual ~RxSMS() = default;
    RxSMS(RxSMS const&) = delete;
    RxSMS& operator=(RxSMS const&) = delete;

    void IncrementReferenceCount() const { ++references_; }
    // Frees a heap object when the last holder lets go.
    void DecrementReferenceCount() const;
    unsigned GetReferenceCount() const { return references_; }

    SmsMemory GetStorage() const { return storage_; }
    unsigned GetIndex() const { return index_; }
    bool HasBeenRead() const { return read_; }
    // False when already read; otherwise marks it read and answers true.
    bool MarkAsRead();

    // Whether the text, time stamp and originator hold a parsed message.
    bool IsValid() const { return valid_; }
    void SetInformationIsNotValid();
    // UTF-8 for the 7-bit alphabet; the user data bytes as they are for the
    // 8-bit and UCS-2 alphabets.  A user data header stays in the text.
    std::string const& GetText() const { return text_; }
    // "yy/mm/dd,hh:mm:ss+zz" (the service centre's; the zone's sign bit is
    // left as it is).
    std::string const& GetTimeStamp() const { return time_stamp_; }
    // The sender, or the recipient of a stored outgoing message.
    std::string const& GetOriginator() const { return originator_; }

    // Parses a delivered or submitted message in hexadecimal PDU form
    // (service centre information first).  On failure the object is left
    // not valid with empty strings.
    bool ParsePdu(std::string const& pdu);

private:
    mutable unsigned references_ = 1;   // holders of the object
    SmsMemory storage_;
    unsigned index_;                    // in that storage
    bool read_;
    bool valid_ = false;
    std::string text_;
    std::string time_stamp_;
    std::string originator_;
};

// Owns a listing: a map from storage index to messages, each holding one
// reference, released in index order when the map goes.
class RxSMSMap {
public:
    using messages = std::map<unsigned, RxSMS*>;

    // Takes the map; a null map is reported and kept (nothing to release).
    explicit RxSMSMap(messages* map);
    ~RxSMSMap();
    RxSMSMap(RxSMSMap const&) = delete;
    RxSMSMap& operator=(RxSMSMap const&) = delete;

    messages* GetMap() const { return map_.get(); }

private:
    std::unique_ptr<messages> map_;
};

}  // namespace qv::zel::SMS
