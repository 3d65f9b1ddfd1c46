// The system pages' readers of outside bytes: the stored "ntp-conf"
// record (an imported configuration carries any text) and the form
// field look-up of "nv" "delete" over any query.  First byte 0: the
// record; otherwise the query, a NUL, then the name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/web/request.h"
#include "qv/zel/time/TimeController.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent store("/tmp/fuzz-system-records/zel", 3, 5000, false, false, true);
    static lum::configs::element record(store, "ntp-conf", "");
    if (size < 1)
        return 0;
    std::string const text(reinterpret_cast<char const*>(data + 1), size - 1);
    if (data[0] == 0) {
        record.set(text.c_str());
        for (bool gsm : {false, true}) {
            auto const read = qv::zel::time::ReadStoredSettings(record, gsm);
            if (!qv::zel::time::ValidateTimeSource(read.source) ||
                read.server.size() >= lum::configs::element::value_size)
                __builtin_trap();
        }
        return 0;
    }
    std::string const query = text.substr(0, text.find('\0'));
    std::string const name = text.size() > query.size() ? text.substr(query.size() + 1) : "";
    bool const found = lum::web::query_has_field(query.c_str(), name.c_str());
    // a name that stands whole before '=' is always found
    if (!name.empty() && name.find_first_of(std::string("&=%+\0", 5)) == std::string::npos &&
        query.find(name + "=") == 0 && !found)
        __builtin_trap();
    return 0;
}
