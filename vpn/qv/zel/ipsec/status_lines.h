// What the tools leave for the supervision to read: the lines of
// "ipsec auto --status" and the per-connection files of the up/down
// script (/tmp/ipsec.s.<connection>).
#pragma once

#include <string>
#include <string_view>

namespace qv::zel::ipsec {

struct StatusLine {
    std::string name;        // between the first two double quotes; empty: none
    int sa = 0;              // the number after the first "#", 0 without one
    bool ipsec_sa = false;   // "IPsec SA established" and "newest IPSEC"
    bool isakmp_sa = false;  // "ISAKMP SA established" and "newest ISAKMP"
};
StatusLine ParseStatusLine(std::string_view line);

struct UpdownFile {
    bool interface = false;   // a "PLUTO_INTERFACE: " line
    std::string me;           // "PLUTO_ME: "
    std::string source;       // "PLUTO_MY_SOURCEIP: "
};
UpdownFile ParseUpdownFile(std::string_view text);

}  // namespace qv::zel::ipsec
