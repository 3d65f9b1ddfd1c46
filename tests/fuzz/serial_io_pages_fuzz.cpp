// The "serial", "gpio" and "dnp3" page groups on the words a page sends:
// the first byte picks get or set (bit 0) and the group (bits 1-2: serial,
// gpio, dnp3), the rest is the words after the group, NUL-separated.  On a
// unit with a serial port, its PPP endpoint and digital I/O, whatever the
// words: every call answers, what the pages stored reads back the same
// after a save and a read of the records, and no stored text holds what
// its record or the files made from it cannot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qv/zel/arena.h"
#include "qv/zel/diald/manager.h"
#include "qv/zel/dnp3/endpoint.h"
#include "qv/zel/gpio/service.h"
#include "qv/zel/serial/ppp/endpoint.h"
#include "qv/zel/serial/ppp/options.h"
#include "qv/zel/serial/service.h"
#include "qv/zel/service.h"
#include "qv/zel/web/dnp3_page.h"
#include "qv/zel/web/gpio_page.h"
#include "qv/zel/web/serial_page.h"
#include "support/page_call.h"

namespace {

using group_handler = bool (*)(qv::zel::arena&, lum::web::request&, int, char const**);

struct group {
    char const* name;
    group_handler get;
    group_handler set;
};
constexpr group groups[] = {
    {"serial", qv::zel::web::serial_get_handler, qv::zel::web::serial_set_handler},
    {"gpio", qv::zel::web::gpio_get_handler, qv::zel::web::gpio_set_handler},
    {"dnp3", qv::zel::web::dnp3_get_handler, qv::zel::web::dnp3_set_handler},
};

qv::zel::service& unit() {
    static qv::zel::service* s = [] {
        ::setenv("LUM_FACTORY_DATA", "/etc/sim/boards/tavic-dio", 1);
        auto* made = new qv::zel::service("/web");   // lives until the process ends
        made->read_config();
        return made;
    }();
    return *s;
}

constexpr char const* records[] = {
    "serial-ppp-ep-params-0", "serial-ppp-ep-userpass-0", "diald-Serial 1",
    "diald-nums-Serial 1",    "dnp3-os-config",           "dnp3-os-mast-0",
    "dnp3-os-mast-3",         "gpio-input-0",             "gpio-output-1",
    "gpio-general",           "gpio-general-email",
};

std::string stored(qv::zel::arena& a) {
    std::string out;
    for (char const* key : records)
        if (lum::configs::element* e = a.config.get(key))
            out += std::string(e->peek()) + "\n";
    return out;
}

// Writes the records, reads them back and writes them again: the second
// writing must be the first.
bool round_trip(qv::zel::arena& a, qv::zel::serial::ppp::endpoint& ppp) {
    ppp.finalise();
    a.dnp3.finalise();
    a.gpio->finalise();
    std::string const first = stored(a);
    ppp.update();
    a.dnp3.update();
    a.gpio->update(false);
    a.gpio->update(true);
    ppp.finalise();
    a.dnp3.finalise();
    a.gpio->finalise();
    return stored(a) == first;
}

bool has_any(std::string const& text, char const* characters) {
    return text.find_first_of(characters) != std::string::npos;
}

bool texts_fit(qv::zel::arena& a, qv::zel::serial::ppp::endpoint& ppp) {
    auto const& d = ppp.settings;
    if (has_any(d.user, ";\"\r\n") || !qv::zel::serial::ppp::valid_user_name(d.user) ||
        has_any(d.password, "\"\r\n") || d.user.size() > qv::zel::web::serial_user_limit ||
        d.password.size() > qv::zel::web::serial_password_limit)
        return false;
    if (has_any(ppp.dial_manager().settings.nums.peek(), "\r\n"))
        return false;
    for (int type : {qv::zel::gpio::input, qv::zel::gpio::output})
        for (int n = 0; n < a.gpio->get_count(type); ++n) {
            std::string const label = a.gpio->label_of(*a.gpio->get_point(type, n));
            if (!qv::zel::gpio::valid_label(label) ||
                label.size() > static_cast<std::size_t>(qv::zel::web::gpio_label_limit))
                return false;
        }
    std::string const sms = a.gpio->settings().sms_string;
    return !has_any(sms, ";") && sms.size() <= qv::zel::web::gpio_sms_text_limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    qv::zel::arena& a = unit().get_arena();
    qv::zel::serial::ppp::endpoint* ppp = a.serial.get_ppp_endpoint(0);
    if (size == 0 || !ppp || !a.gpio)
        return 0;
    bool const get = (data[0] & 1) != 0;
    group const& g = groups[((data[0] >> 1) & 3) % 3];
    std::vector<std::string> words{g.name};
    if (size > 1)
        words.emplace_back();
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back().push_back(static_cast<char>(data[i]));
    }
    // a restart opens the outstation's sockets, which the daemon's start
    // does before any page
    if (!get && words.size() > 1 && words[0] == "dnp3" && words[1] == "restart")
        return 0;
    std::vector<char const*> argv;
    for (auto const& w : words)
        argv.push_back(w.c_str());
    lum::test::page_call page;
    std::string const answer =
        page.call([&](lum::web::request& r, int argc, char const** args) {
            return (get ? g.get : g.set)(a, r, argc, args);
        }, argv);
    if (answer == "(none)" || !texts_fit(a, *ppp) || !round_trip(a, *ppp))
        __builtin_trap();
    return 0;
}
