// The answers of OpenVPN's management port, as the SSL VPN's loop reads
// them: bytes arrive in pieces, complete lines are taken out (LF, CR or
// CR LF; an incomplete line waits for the next piece).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::zel::vpn {

// The state of OpenVPN's state record ("<time>,<NAME>,..."): the name
// between the first two commas mapped to the connection states, an
// unknown name "connecting"; -1 for a line that is not a state record
// (it does not begin with a digit or has fewer than two commas).
int state_of_record(std::string_view line);

enum class query { state, status };

class management_reader {
public:
    // The connection state the loop holds, moved by the state records.
    explicit management_reader(int& state) : state_(state) {}

    // Takes the piece and handles every complete line for the query.
    // True when a state record made the connection state "connected"
    // from another state (the caller notes the time).
    bool take(char const* bytes, std::size_t length, query q);
    void clear() { pending_.clear(); }

    // The "status 2" answer: 1 after "HEADER,CLIENT_LIST", 2 after the
    // next "HEADER" line.
    int client_list_phase = 0;

private:
    bool line(std::string const& text, query q);

    int& state_;
    std::string pending_;
};

}  // namespace qv::zel::vpn
