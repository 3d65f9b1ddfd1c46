/*
 * Builds the text and names for one port's pppd run from its settings and line description. The
 * port number ties the pieces together: it gives the file paths, the pppd unit and the name
 * "serial<n>", which has to be the same in the options and in the credential entry. options_text
 * and uses_chat_script apply the same test for the chat script, so a change to one belongs in
 * both.
 */
#include "qv/zel/serial/ppp/options.h"

#include "lum/serial/async/line_types.h"

namespace qv::zel::serial::ppp {

namespace {

char const* const retry_lines[] = {
    "ipcp-max-configure 15", "ipcp-max-failure 15", "ipcp-restart 10",
    "lcp-max-configure 15",  "lcp-max-failure 15",  "lcp-restart 10",
};

std::string server_name(int port) { return "serial" + std::to_string(port); }

}  // namespace

// An empty name passes, as the loop never runs. The unsigned char matters: bytes from 0x80 up
// would be negative as signed char and fail the test against ' '.
bool valid_user_name(std::string const& name) {
    for (unsigned char c : name) {
        if (c <= ' ' || c == 0x7f || c == '"' || c == '\'' || c == '\\' || c == '#')
            return false;
    }
    return true;
}

std::string options_path(int port) { return "/tmp/options.serial" + std::to_string(port); }
std::string chat_path(int port) { return "/tmp/chat.serial" + std::to_string(port); }
std::string command_line(int port) { return "/bin/pppd file " + options_path(port); }

bool uses_chat_script(data const& d) {
    return d.ppp_mode != ppp_mode_modem && d.direct_cable != dcc_off;
}

std::string options_text(int port, line const& l, data const& d) {
    std::string out;
    auto put = [&out](std::string const& text) { out += text + "\n"; };
    put(l.device);
    if (l.emulated) {
        put(std::to_string(emulated_baud_rate));
    } else {
        put(std::to_string(l.baud_rate));
        // flow_both matches this test and the next, so it yields both crtscts and xonxoff.
        if (l.flow_control == lum::serial::async::flow_rtscts || l.flow_control == lum::serial::async::flow_both)
            put("crtscts");
        if (l.flow_control == lum::serial::async::flow_xonxoff || l.flow_control == lum::serial::async::flow_both)
            put("xonxoff");
    }
    put(d.ppp_mode == ppp_mode_modem ? "modem" : "local");
    put("noccp");
    put("novj");
    put("novjccomp");
    if (d.debug)
        put("debug");
    if (d.proxy_arp)
        put("proxyarp");
    // Without this option pppd insists on the local address given below; with it the peer may
    // replace that address. The remote side works the same way.
    if (!d.specify_local)
        put("ipcp-accept-local");
    if (!d.specify_remote)
        put("ipcp-accept-remote");
    for (char const* r : retry_lines)
        put(r);
    if (d.ppp_mode == ppp_mode_modem)
        put("connect \"/bin/chat -v -f /etc/chat-dial-in\"");
    else if (d.direct_cable != dcc_off)
        put(std::string("connect 'chat ") + (d.debug ? "-v " : "") + "-f " + chat_path(port) + "'");
    put(d.local.get_address_str() + ":" + d.remote.get_address_str());
    put("ms-dns " + d.local.get_address_str());
    // Port 2 gets unit 32, so its link is "ppp32".
    put("unit " + std::to_string(port + unit_base));
    // As server, pppd demands the login and calls itself "serial<n>"; as client it gives the user
    // name and takes "serial<n>" as the peer's name. Either way the pair matches the client and
    // server that fill_credentials stores.
    if (d.authentication != auth_none) {
        bool const pap = d.authentication == auth_pap;
        if (!d.authenticate_as_client) {
            put(pap ? "require-pap" : "require-chap");
            put("name " + server_name(port));
        } else {
            put("remotename " + server_name(port));
            put("name " + d.user);
        }
    }
    return out;
}

std::string chat_script_text(int direct_cable) {
    if (direct_cable == dcc_answer)
        return "TIMEOUT 60\nCLIENT CLIENTSERVER\\c\n";
    // The calling side sends CLIENT first and waits 1 s for CLIENTSERVER. Each "-CLIENT\c-" sends
    // it again after a timeout, so CLIENT goes out at most four times, in about 4 s. The \c keeps
    // chat from adding a carriage return.
    return "TIMEOUT 1\n'' CLIENT\\c CLIENTSERVER-CLIENT\\c-CLIENTSERVER-CLIENT\\c-CLIENTSERVER-"
           "CLIENT\\c-CLIENTSERVER\n";
}

void fill_credentials(zel::ppp::password_entry& entry, data const& d, int port, bool as_client) {
    entry.enabled = d.authentication != auth_none;
    entry.flags = 0;
    // With authentication off, the entry's old client, server and secret stay in place; just
    // enabled and flags are reset.
    if (!entry.enabled)
        return;
    if (d.authentication == auth_pap) {
        entry.flags = zel::ppp::password_entry::pap;
    } else {
        entry.flags = zel::ppp::password_entry::chap;
        if (as_client && d.authentication == auth_chap)
            entry.flags |= zel::ppp::password_entry::reverse;
    }
    entry.client = d.user;
    entry.server = server_name(port);
    entry.secret = d.password;
}

}  // namespace qv::zel::serial::ppp
