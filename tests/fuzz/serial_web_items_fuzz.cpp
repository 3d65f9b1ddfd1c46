// The serial pages' word lists ("serCtlGet", "serCtlSet") from outside:
// the first byte picks get or set and the login, the rest is the words,
// NUL-separated.  On a controller with every function's handlers and a
// phone book, whatever the words, the port's line parameters stay in
// their ranges, and no host or number holds what would end its record.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/serial/controller.h"
#include "lum/serial/dnp3/outstation.h"
#include "lum/serial/modem/net_pipe.h"
#include "lum/serial/raw/net_pipe.h"
#include "lum/serserver/bauds.h"
#include "lum/web/serial/controller.h"
#include "serial/web_page.h"

namespace {

struct rig {
    rig() {
        c.add_port("S0", "/dev/ttyAM0");
        c.add_port("S1", "/dev/ttyS1");
        for (int f = lum::serial::function_raw; f <= lum::serial::function_modbus; ++f)
            c.initialise_function("S0", f);
        c.initialise_function("S1", lum::serial::function_modem);
        static_cast<lum::serial::modem::net_pipe*>(c.get_network_handler(1, 2))
            ->initialise_phone_book(4);
        c.update();
    }
    lum::configs::agent agent{"/tmp/serial-web-fuzz/zel", 3, 5000, true, false, true};
    lum::serial::controller c{agent};
    lum::web::serial::controller page{c};
};

bool in_range(lum::serial::async::port_data const& d) {
    return (d.enabled == 0 || d.enabled == 1) && d.data_bits >= 5 && d.data_bits <= 8 &&
           (d.stop_bits == 1 || d.stop_bits == 2) && d.parity >= 0 && d.parity <= 2 &&
           d.flow_control >= 0 && d.flow_control <= 3 && lum::serserver::get_baud(d.baud_rate) != 0 &&
           (d.rts_idle == 0 || d.rts_idle == 1) && (d.dtr_idle == 0 || d.dtr_idle == 1);
}

bool one_setting(std::string const& text) { return text.find_first_of(";\r\n") == std::string::npos; }

// The texts the page stores into records of settings.
bool texts_fit(rig& r) {
    auto* raw = dynamic_cast<lum::serial::raw::net_pipe*>(
        r.c.get_network_handler(0, lum::serial::function_raw));
    auto* dnp3 = dynamic_cast<lum::serial::dnp3::outstation*>(
        r.c.get_network_handler(0, lum::serial::function_dnp3));
    auto* modem = dynamic_cast<lum::serial::modem::net_pipe*>(
        r.c.get_network_handler(1, lum::serial::function_modem));
    if (!raw || !dnp3 || !modem)
        return false;
    if (!one_setting(raw->settings().connect.GetHost()) ||
        !one_setting(dnp3->settings().master.GetHost()) ||
        !one_setting(modem->settings().connect.GetHost()))
        return false;
    lum::serial::modem::phone_book* book = modem->settings().book;
    for (int i = 0; book && i < book->size(); ++i) {
        auto const* e = book->get_entry(i);
        if (!one_setting(e->number) || !one_setting(e->destination.GetHost()))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static rig r;
    if (size == 0)
        return 0;
    bool const get = (data[0] & 1) != 0;
    bool const admin = (data[0] & 2) == 0;
    std::vector<std::string> texts(1);
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0)
            texts.emplace_back();
        else
            texts.back().push_back(static_cast<char>(data[i]));
    }
    if (size == 1)
        texts.clear();
    serialtest::words w;
    for (auto const& t : texts)
        w.push_back(t.c_str());
    serialtest::web_page p(admin ? serialtest::admin : serialtest::guest);
    // every call returns true; the answer itself may be any stored text
    bool returned = false;
    p.call(
        [&](lum::web::request& q, int argc, char const** argv) {
            returned = get ? r.page.control_get_handler(q, argc, argv)
                           : r.page.control_set_handler(q, argc, argv);
            return returned;
        },
        w);
    if (!returned)
        __builtin_trap();
    for (int port = 0; port < r.c.port_count(); ++port)
        if (!in_range(r.c.get_serial_stub(port)->settings()))
            __builtin_trap();
    if (!texts_fit(r))
        __builtin_trap();
    return 0;
}
