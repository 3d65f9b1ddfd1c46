/*
 * Translates between the enums and the texts a modem uses for them, in both directions. One table
 * serves both status conversions, so a listed status survives the round trip. Nothing here keeps
 * state.
 */
#include "qv/zel/sms/memory.h"

#include <array>

namespace qv::zel::SMS {

namespace {

constexpr char const* sim_name = "SM";
constexpr char const* modem_name = "ME";

// indexed by StatusOfMessageInMemory
constexpr std::array<char const*, 5> status_names = {
    "REC UNREAD", "REC READ", "STO UNSENT", "STO SENT", "ALL",
};

}  // namespace

bool ConvertSmsMemory(int value, SmsMemory& out) {
    // The range test relies on the enumerators running from Unknown to ME without a gap.
    if (value < static_cast<int>(SmsMemory::Unknown) || value > static_cast<int>(SmsMemory::ME))
        return false;
    out = static_cast<SmsMemory>(value);
    return true;
}

SmsMemory ConvertSmsMemory(std::string const& name) {
    if (name == sim_name)
        return SmsMemory::SM;
    if (name == modem_name)
        return SmsMemory::ME;
    return SmsMemory::Unknown;
}

std::string SmsMemoryStr(SmsMemory memory) {
    switch (memory) {
    case SmsMemory::SM:
        return sim_name;
    case SmsMemory::ME:
        return modem_name;
    default:
        return "Unknown";
    }
}

std::string StatusOfMessageInMemoryStr(StatusOfMessageInMemory status) {
    // A negative value wraps to a huge unsigned one, so this single comparison rejects both ends:
    // -1 gives "UNKNOWN", 3 gives "STO SENT".
    auto index = static_cast<unsigned>(status);
    return index < status_names.size() ? status_names[index] : "UNKNOWN";
}

bool ConvertStatusOfMessageInMemory(std::string const& name, StatusOfMessageInMemory& out) {
    for (unsigned i = 0; i < status_names.size(); ++i)
        if (name == status_names[i]) {
            // The position in the table is the enumerator's value.
            out = static_cast<StatusOfMessageInMemory>(i);
            return true;
        }
    return false;
}

}  // namespace qv::zel::SMS
