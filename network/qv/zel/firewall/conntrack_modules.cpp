/*
 * Compares what is wanted with what is loaded and calls the platform only for the differences. The
 * loaded flags carry the state between calls, so the caller must hand the same ones back.
 */
#include "qv/zel/firewall/conntrack_modules.h"

#include <string>

#include "lum/platform/platform.h"

namespace qv::zel::firewall {

namespace {

// Indexed like the flags; the order must match the module constants, TFTP among them.
constexpr char const* module_names[CONNTRACK_MODULE_COUNT] = {"ftp", "tftp", "h323", "pptp",
                                                              "irc"};
constexpr char const* tracking = "nf_conntrack_";
constexpr char const* translation = "nf_nat_";

}  // namespace

void setup_conntrack_modules(module_flags const& flags, bool dsl_module, module_flags& loaded) {
    for (int m = 0; m < CONNTRACK_MODULE_COUNT; ++m) {
        auto const i = static_cast<std::size_t>(m);
        bool const wanted = flags[i] || (m == TFTP && dsl_module);
        std::string const name = module_names[m];
        if (wanted && !loaded[i]) {
            lum::platform::load_module(tracking + name, "");
            lum::platform::load_module(translation + name, "");
        } else if (!wanted && loaded[i]) {
            // The NAT helper uses the tracking helper, so it is unloaded first and loaded second.
            lum::platform::unload_module(translation + name);
            lum::platform::unload_module(tracking + name);
        } else {
            continue;
        }
        loaded[i] = flags[i];
    }
}

}  // namespace qv::zel::firewall
