// What the WAN and VPN pages set, through their records and back: a DSL
// connection's items, the SSL VPN's settings and a PPTP/L2TP tunnel's
// items, as a page's script sends them.  One call per line, words
// separated by 0x1f (the item, then its values); the line's first byte
// chooses the record (0 the DSL connection, 1 the SSL VPN, 2 the
// tunnel).  After the calls each record is written and read again:
// whatever the pages accepted comes back as it was, so no value can end
// its field or add one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "lum/configs/agent.h"
#include "qv/zel/dsl/connection_data.h"
#include "qv/zel/pptp_l2tp/tunnel_config.h"
#include "qv/zel/vpn/data.h"
#include "qv/zel/web/dsl_page.h"
#include "qv/zel/web/pptp_page.h"
#include "qv/zel/web/vpn_page.h"
#include "fuzz/split_fuzz.h"
#include "support/page_call.h"

namespace {

using fuzz_support::split;

enum target : unsigned char { dsl_connection = 0, ssl_vpn = 1, tunnel = 2, targets = 3 };

auto fields(qv::zel::dsl::connection_data const& c) {
    return std::make_tuple(c.enabled, c.label, c.vpi, c.vci, c.category, c.pcr, c.scr, c.mbs,
                           c.qos, c.type, c.encapsulation, std::string(c.ppp_user.peek()),
                           std::string(c.ppp_password.peek()), std::string(c.ppp_service.peek()),
                           c.authentication, c.mer_mode, c.mer_address.get_address_str(),
                           c.mer_netmask.get_address_str(), c.mer_gateway.get_address_str(),
                           c.use_dns, c.monitor.Timeout());
}

auto fields(qv::zel::vpn::data const& d) {
    return std::make_tuple(d.enabled, d.use_loopback, d.mode, d.protocol, d.layer,
                           d.bridge_to_lan, d.keepalive_interval, d.keepalive_timeout,
                           d.compression, d.cipher, d.tunnel_mtu, d.fragment, d.reneg_seconds,
                           d.server_cert_check, d.remote_port[0], d.remote_port[1], d.user_auth,
                           d.user, d.password, d.remote_address(0), d.remote_address(1),
                           d.store_name());
}

auto fields(qv::zel::pptp_l2tp::tunnel_config const& t) {
    return std::make_tuple(t.valid, t.enabled, t.name, t.type, t.mtu, t.windows_server, t.host,
                           t.domain, t.user, t.password);
}

// Written and read again, a record gives back what it held.
template <typename Record>
void round_trip(Record& record) {
    record.finalise();
    auto const written = fields(record);
    record.update();
    if (fields(record) != written)
        std::abort();
}

void round_trip(qv::zel::dsl::connection_data& c) {
    c.finalise(0);
    auto const written = fields(c);
    c.update();
    if (fields(c) != written)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static lum::configs::agent* store =
        new lum::configs::agent("/tmp/fuzz-wanvpn-pages/zel", 3, 5000, false, false, false);
    static lum::test::page_call* page = new lum::test::page_call();
    std::ostringstream sink;
    std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
    {
        qv::zel::dsl::connection_data connection(*store, 0);
        qv::zel::vpn::data vpn(*store);
        qv::zel::pptp_l2tp::tunnel_config tunnel_record(*store, 0);
        std::string const input(reinterpret_cast<char const*>(data), size);
        for (auto const& line : split(input, '\n')) {
            if (line.empty())
                continue;
            auto const which = static_cast<unsigned char>(line[0]) % targets;
            std::vector<std::string> words = split(line.substr(1), '\x1f');
            if (which == dsl_connection) {
                words.resize(2);
                qv::zel::web::set_connection_item(connection, words[0].c_str(), words[1].c_str());
                continue;
            }
            // the whole list as the group's handler gets it: group, item
            // (the tunnel's index after it), values
            words.insert(words.begin(), which == ssl_vpn ? "vpn" : "pptp");
            if (which == tunnel)
                words.insert(words.begin() + 2, "0");
            std::vector<char const*> argv;
            for (auto const& w : words)
                argv.push_back(w.c_str());
            page->call([&](lum::web::request& r, int argc, char const** args) {
                return which == ssl_vpn ? qv::zel::web::vpn_settings_set(vpn, r, argc, args)
                                        : qv::zel::web::tunnel_set(tunnel_record, r, argc, args);
            }, argv);
        }
        round_trip(connection);
        round_trip(vpn);
        round_trip(tunnel_record);
        // the next input starts from empty records
        for (auto* record : {&connection.params, &connection.ip_conf, &connection.ppp_user,
                             &connection.ppp_password, &connection.ppp_service, &vpn.conf,
                             &vpn.remote_address_record[0], &vpn.remote_address_record[1],
                             &vpn.remote_port_record, &vpn.store_name_record,
                             &vpn.user_auth_record, &tunnel_record.host_domain,
                             &tunnel_record.user_password, &tunnel_record.other})
            record->set("");
    }
    std::cout.rdbuf(saved);
    return 0;
}
