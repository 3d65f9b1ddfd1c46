// The packet-match criteria a web page sets and reads (the routing and
// firewall pages' "match" keywords): the input is split at NUL bytes into
// the arguments of one set call, which is made on a match, then every
// criterion is read back.  The set answers one of its codes; a value a
// record cannot hold is refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qv/zel/web/firewall_match.h"
#include "webs/ej.h"
#include "webs/webs.h"

namespace {

struct engine {
    engine() {
        bopen(nullptr, pool, B_USE_MALLOC);
        symSubOpen();
        eid = ejOpenEngine(-1, -1);
    }
    static constexpr int pool = 65536;
    int eid;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static engine e;
    std::string const input(reinterpret_cast<char const*>(data), size);
    std::vector<std::string> args;
    std::size_t at = 0;
    for (;;) {
        std::size_t const end = input.find('\0', at);
        args.push_back(input.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    std::vector<char const*> argv;
    for (auto const& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out;
    lum::web::request r(out, nullptr, e.eid);
    qv::zel::firewall::packet_match m;
    qv::zel::web::firewall_match_set_handler(m, r, static_cast<int>(argv.size()), argv.data());
    std::string const answer = ejGetResult(e.eid);
    if (answer != "0" && answer != "-10" && answer != "-25")
        std::abort();
    if (std::strpbrk(m.source_mac.c_str(), ";\r\n"))
        std::abort();
    for (char const* k : {"inc-iface", "out-iface", "proto", "src-mac", "src-addr", "src-addr-edit", "src-port",
                          "src-port-edit", "dest-addr", "dest-addr-edit", "dest-port", "dest-port-edit", "proto-m"}) {
        char const* get[] = {k};
        qv::zel::web::firewall_match_get_handler(m, r, 1, get);
    }
    return 0;
}
