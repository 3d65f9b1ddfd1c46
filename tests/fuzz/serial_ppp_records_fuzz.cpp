// The serial PPP endpoint's records ("serial-ppp-ep-params-0",
// "serial-ppp-ep-userpass-0", which a restored configuration brings from
// outside), one per line of the input: read, written, read again (the same
// settings must come back), and the options made from them: a user name
// that passes the check adds no line to pppd's options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/records_fuzz.h"
#include "qv/zel/serial/ppp/data.h"
#include "qv/zel/serial/ppp/options.h"

namespace {

char const* const keys[] = {"serial-ppp-ep-params-0", "serial-ppp-ep-userpass-0"};

std::size_t lines(std::string const& text) {
    std::size_t n = 0;
    for (char c : text)
        n += c == '\n' || c == '\r';
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    namespace ppp = qv::zel::serial::ppp;
    static ppp::data* d = new ppp::data(fuzz_support::scratch_store(), 0);
    auto& agent = fuzz_support::scratch_store();
    fuzz_support::set_records(agent, keys, data, size);
    d->update();
    d->finalise();
    std::string const written = fuzz_support::values(agent, keys);
    d->update();
    d->finalise();
    if (fuzz_support::values(agent, keys) != written)
        std::abort();

    ppp::line l;
    l.device = "/dev/ttyAM0";
    l.baud_rate = 19200;
    d->authentication = ppp::auth_chap;
    d->authenticate_as_client = true;
    if (ppp::valid_user_name(d->user)) {
        std::string const text = ppp::options_text(0, l, *d);
        // device, speed, mode, 3 compression lines, up to 4 flags, 6 retries,
        // connect, addresses, ms-dns, unit, remotename, name
        if (lines(text) > 22 || text.find("\nname " + d->user + "\n") == std::string::npos)
            std::abort();
    }
    return 0;
}
