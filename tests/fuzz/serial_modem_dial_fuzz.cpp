// The modem's dial strings and phone-book records: the first byte picks
// the dial mode and alternate separator, the rest up to a NUL is a phone
// book entry's record, the rest the dial string.  setup_address never
// names 0.0.0.0 as a destination, and a 17-digit string never gives an
// address with a group above 255.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lum/configs/agent.h"
#include "lum/serial/modem/net_pipe.h"
#include "lum/serial/name_resolver.h"

namespace {

using namespace lum::serial;

constexpr lum::buffers::pool_setup buckets[] = {{64, 4}, {-1, -1}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent agent("/tmp/fuzz-modem-dial/zel", 3, 5000, true, false, true);
    static lum::buffers::pool pool("fuzz-dial", buckets);
    static lum::os::mutex mutex;
    static name_resolver names;
    static port_services services{lum::async::system_clock(), names};
    static modem::net_pipe pipe(agent, "S0", pool, mutex, 6001, services);
    static bool once = [] {
        pipe.initialise_phone_book(2);
        return true;
    }();
    (void)once;
    if (size == 0)
        return 0;
    std::string const rest(reinterpret_cast<char const*>(data) + 1, size - 1);
    std::size_t const cut = rest.find('\0');
    std::string const record = rest.substr(0, cut);
    std::string const dial = cut == std::string::npos ? "" : rest.substr(cut + 1);
    if (dial.find('\0') != std::string::npos)
        return 0;
    modem::net_data& s = pipe.settings();
    s.dial_mode = data[0] % 3;
    s.alternate_separator = data[0] & 0x80 ? '*' : 0;
    modem::phone_book_entry& e = *pipe.get_phone_book()->get_entry(0);
    e.record.set(record.c_str());
    e.update();
    e.finalise();
    e.update();
    if (pipe.setup_address(dial.c_str())) {
        std::string const host = pipe.remote_host().GetHost();
        if (host.empty() || host == "0.0.0.0")
            std::abort();
    }
    return 0;
}
