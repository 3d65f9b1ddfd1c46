/*
 * Reads the text OpenVPN sends on its management connection and keeps the state it reports. take
 * gathers bytes and passes each line on with the kind of query in progress; line then either
 * follows the client list's headers or stores a new state. The result of take tells the caller
 * that the connection has just come up.
 */
#include "qv/zel/vpn/management.h"

#include <cctype>

#include "qv/zel/read_line.h"
#include "qv/zel/vpn/data.h"

namespace qv::zel::vpn {

namespace {

struct state_name {
    std::string_view name;
    int state;
};
constexpr state_name state_names[] = {
    {"CONNECTING", connecting},     {"WAIT", waiting},        {"AUTH", authenticating},
    {"GET_CONFIG", getting_config}, {"ASSIGN_IP", assigning_ip}, {"ADD_ROUTES", adding_routes},
    {"CONNECTED", connected},       {"RECONNECTING", reconnecting}, {"EXITING", exiting},
};

bool begins(std::string const& text, std::string_view head) {
    return text.compare(0, head.size(), head) == 0;
}

}  // namespace

// The name stands between the first two commas: "100,WAIT,," gives waiting. A line without a
// leading digit or a second comma gives -1.
int state_of_record(std::string_view line) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
        return -1;
    auto const first = line.find(',');
    if (first == std::string_view::npos)
        return -1;
    auto const second = line.find(',', first + 1);
    if (second == std::string_view::npos)
        return -1;
    std::string_view const name = line.substr(first + 1, second - first - 1);
    for (auto const& n : state_names)
        if (n.name == name)
            return n.state;
    return connecting;
}

bool management_reader::take(char const* bytes, std::size_t length, query q) {
    pending_.append(bytes, length);
    bool became_connected = false;
    std::string text;
    // Results are joined with |=, so a later line in the same batch cannot clear a true one.
    while (read_line(pending_, text))
        became_connected |= line(text, q);
    return became_connected;
}

bool management_reader::line(std::string const& text, query q) {
    if (q == query::status) {
        if (client_list_phase == 0 && begins(text, "HEADER,CLIENT_LIST"))
            client_list_phase = 1;
        else if (client_list_phase == 1 && begins(text, "HEADER"))
            client_list_phase = 2;
        return false;
    }
    int const next = state_of_record(text);
    if (next < 0)
        return false;
    // True only on the change: a second CONNECTED in a row gives false, one after RECONNECTING
    // gives true again.
    bool const became_connected = next == connected && state_ != connected;
    state_ = next;
    return became_connected;
}

}  // namespace qv::zel::vpn
