// The network pages' groups ("iface", "firewall", "gre") on the argument
// words a page's script sends: one call per line, words separated by
// 0x1f; a line's first byte chooses the group (bits 0-1), get or set
// (bit 2) and the write right (bit 3).  Whatever the calls, every answer
// can stand in a page (no markup, no quote unescaped), and every list
// record the firewall would store stays one record value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/split_fuzz.h"
#include "lum/os/mutex.h"
#include "qv/zel/firewall/manager.h"
#include "qv/zel/service.h"
#include "qv/zel/web/firewall_page.h"
#include "qv/zel/web/gre_page.h"
#include "qv/zel/web/iface_page.h"
#include "support/page_call.h"

namespace {

using fuzz_support::split;

using handler = bool (*)(qv::zel::arena&, lum::web::request&, int, char const**);

struct group {
    char const* name;
    handler get;
    handler set;
};

group const groups[] = {
    {"iface", qv::zel::web::iface_get_handler, qv::zel::web::iface_set_handler},
    {"firewall", qv::zel::web::firewall_get_handler, qv::zel::web::firewall_set_handler},
    {"gre", qv::zel::web::gre_get_handler, qv::zel::web::gre_set_handler},
    {"firewall", qv::zel::web::firewall_get_handler, qv::zel::web::firewall_set_handler},
};

qv::zel::service& unit() {
    static qv::zel::service* s = [] {
        auto* made = new qv::zel::service("/web");
        made->read_config();
        return made;
    }();
    return *s;
}

template <typename T>
void records_stay_whole(qv::zel::config_vector<T>& list) {
    lum::os::mutex_guard held(list.mutex());
    for (int i = 0; i < list.size(); ++i) {
        list[i]->finalise();
        if (std::strpbrk(list[i]->record.peek(), "\r\n"))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::ostringstream sink;
    std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
    qv::zel::arena& a = unit().get_arena();
    std::string const input(reinterpret_cast<char const*>(data), size);
    for (std::string const& line : split(input, '\n')) {
        if (line.empty())
            continue;
        auto const choice = static_cast<unsigned char>(line[0]);
        group const& g = groups[choice & 3u];
        bool const getting = (choice & 4u) != 0;
        lum::test::page_call page((choice & 8u) != 0 ? "rwx" : "r--");
        std::vector<std::string> words = split(line.substr(1), '\x1f');
        std::vector<char const*> args{g.name};
        for (auto const& w : words)
            args.push_back(w.c_str());
        std::string const answer = page.call(
            [&](lum::web::request& r, int argc, char const** argv) {
                return (getting ? g.get : g.set)(a, r, argc, argv);
            },
            args);
        if (answer.find_first_of("<>\"'") != std::string::npos)
            std::abort();
    }
    auto& d = a.firewall.get_data();
    records_stay_whole(d.port_forwards);
    records_stay_whole(d.custom_filters);
    records_stay_whole(d.mac_filters);
    records_stay_whole(d.custom_nats);
    std::cout.rdbuf(saved);
    return 0;
}
