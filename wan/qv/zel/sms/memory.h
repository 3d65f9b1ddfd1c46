// The storage and status names of a modem's message listing (3GPP TS
// 27.005).
#pragma once

#include <string>

namespace qv::zel::SMS {

enum class SmsMemory : int {
    Unknown = 0,
    SM = 1,   // the SIM
    ME = 2,   // the modem's own storage
};

enum class StatusOfMessageInMemory : int {
    ReceivedUnread = 0,   // "REC UNREAD"
    ReceivedRead = 1,     // "REC READ"
    StoredUnsent = 2,     // "STO UNSENT"
    StoredSent = 3,       // "STO SENT"
    All = 4,              // "ALL"
};

// 0, 1 and 2 are stored in out; anything else answers false, out kept.
bool ConvertSmsMemory(int value, SmsMemory& out);
// "SM" and "ME" (exactly); anything else is Unknown.
SmsMemory ConvertSmsMemory(std::string const& name);
// "SM", "ME", or "Unknown".
std::string SmsMemoryStr(SmsMemory memory);

// The listing's name of the status, or "UNKNOWN".
std::string StatusOfMessageInMemoryStr(StatusOfMessageInMemory status);
// The status whose name is exactly `name`; false, out kept, for none.
bool ConvertStatusOfMessageInMemory(std::string const& name, StatusOfMessageInMemory& out);

}  // namespace qv::zel::SMS
