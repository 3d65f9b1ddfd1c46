/*
 * Moves the SSL VPN's settings between records of lettered fields and plain members, checks them,
 * and holds the tables that turn state and cipher numbers into text. update reads the records into
 * the members and finalise writes them back, so a changed member is stored only after finalise.
 * The remote addresses and the store name have no member copy and are read from their records at
 * each use. validate_config judges the members as they stand, so update comes first.
 */
#include "qv/zel/vpn/data.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qv/zel/Certificates/Manager.h"

namespace qv::zel::vpn {

char const* const cli_state_text[state_count] = {
    "Disabled.",         "Initialising.",         "Config error.",
    "Connecting...",     "Waiting for server response.", "Authenticating...",
    "Retrieveing configuration...", "Assigning addresses.", "Adding routes",
    "Connected.",        "Reconnecting...",       "Exiting...",
};

// Differs from the client table at two states: 4 also reads as connecting and 9 as a running
// server. Both tables must keep the order of the states enum.
char const* const srv_state_text[state_count] = {
    "Disabled.",         "Initialising.",         "Config error.",
    "Connecting...",     "Connecting...",         "Authenticating...",
    "Retrieveing configuration...", "Assigning addresses.", "Adding routes",
    "Server running.",   "Reconnecting...",       "Exiting...",
};

namespace {

constexpr int decimal = 10;
constexpr int ipv4_bits = 32;

char const* const ciphers[] = {"DES-CBC",     "DES-EDE3-CBC", "BF-CBC",
                               "AES-128-CBC", "AES-192-CBC",  "AES-256-CBC"};
constexpr int cipher_count = sizeof ciphers / sizeof ciphers[0];
constexpr int default_cipher = 2;

int number(char const* value) { return static_cast<int>(std::strtol(value, nullptr, decimal)); }
bool flag(char const* value) { return number(value) != 0; }

std::string key(char const* stem, int n) { return stem + std::to_string(n); }

}  // namespace

char const* cipher_name(int cipher) {
    return cipher >= 0 && cipher < cipher_count ? ciphers[cipher] : ciphers[default_cipher];
}

// Searches in table order, not by position in the text: a text naming AES-256-CBC and then DES-CBC
// gives 0.
int cipher_in(std::string const& text) {
    for (int n = 0; n < cipher_count; ++n)
        if (text.find(ciphers[n]) != std::string::npos)
            return n;
    return -1;
}

void make_mask_from_int(int bits, lum::tcpip::address& mask) {
    if (bits == -1)
        return;
    if (bits < 0)
        bits = 0;
    if (bits > ipv4_bits)
        bits = ipv4_bits;
    // Shifting a 32-bit value by 32 is undefined, so 0 bits is handled apart. For 24 bits the
    // shift is 8 and the mask 0xffffff00.
    std::uint32_t const host_order = bits == 0 ? 0 : ~std::uint32_t{0} << (ipv4_bits - bits);
    mask.set_address(static_cast<unsigned long>(host_order));
}

// Only ties the records to their names; the settings keep their defaults until update runs.
data::data(lum::configs::agent& agent)
    : conf(agent, "vpn-conf", ""),
      remote_address_record{{agent, key("vpn-rem-addr-conf-", 0), ""},
                            {agent, key("vpn-rem-addr-conf-", 1), ""}},
      remote_port_record(agent, "vpn-rem-port-conf", ""),
      store_name_record(agent, "vpn-conf-comm-name", ""),
      user_auth_record(agent, "vpn-conf-user-auth", "") {}

std::string data::remote_address(int n) const { return remote_address_record[n].peek(); }

bool data::remote_usable(int n) const {
    std::string const address = remote_address(n);
    if (address.empty() || remote_port[n] < 1)
        return false;
    // unsigned char keeps bytes above 0x7f positive, so they pass; as a signed char they would
    // compare below the blank and be refused.
    for (unsigned char c : address)
        if (c <= ' ' || c == 0x7f)
            return false;
    return true;
}

void data::update() {
    // A record without 'n' turns this off, while a missing 'm', for one, leaves the mode as it
    // was.
    use_loopback = false;
    bool check_given = false;
    char* value = nullptr;
    char* next = nullptr;
    while (char const k = lum::configs::tokenise_element(conf, ';', value, next)) {
        switch (k) {
        case 'e': enabled = flag(value); break;
        case 'n': use_loopback = flag(value); break;
        case 'm': mode = number(value); break;
        case 'x': protocol = number(value); break;
        case 'l': layer = number(value); break;
        case 'v': bridge_to_lan = flag(value); break;
        case 'i': keepalive_interval = number(value); break;
        case 'o': keepalive_timeout = number(value); break;
        case 'c': compression = number(value); break;
        case 'a': cipher = number(value); break;
        case 'b': tunnel_mtu = number(value); break;
        case 'g': fragment = number(value); break;
        case 'h': reneg_seconds = number(value); break;
        case 'y':
            server_cert_check = flag(value);
            check_given = true;
            break;
        default: break;
        }
    }
    // A configuration from before the check existed keeps working without
    // it; a fresh one gets it.
    if (!check_given)
        server_cert_check = !(enabled || !remote_address(0).empty());

    // Both pointers go back to null, as for the first record, so that the tokeniser begins afresh
    // on this one.
    value = next = nullptr;
    while (char const k = lum::configs::tokenise_element(remote_port_record, ';', value, next)) {
        if (k == 'a')
            remote_port[0] = number(value);
        else if (k == 'b')
            remote_port[1] = number(value);
    }

    value = next = nullptr;
    while (char const k = lum::configs::tokenise_element(user_auth_record, ';', value, next, 'p')) {
        if (k == 'e')
            user_auth = flag(value);
        else if (k == 'u')
            user = value;
        else if (k == 'p')
            password = value;
    }
}

char const* data::credentials_refusal(std::string_view user, std::string_view password) {
    // The length is given because a plain literal would end at the NUL and leave it out of the
    // search.
    constexpr std::string_view line_ends("\r\n\0", 3);
    // The fixed text takes 9 characters, which leaves 187 of the record's 196 for name and
    // password together.
    constexpr std::size_t around = std::string_view("e=1;u=;p=").size();
    // Only the name is searched for ';': the password is the last field and is read to the end of
    // the record.
    if (user.find(';') != std::string_view::npos)
        return "the user name holds a ';'";
    if (user.find_first_of(line_ends) != std::string_view::npos ||
        password.find_first_of(line_ends) != std::string_view::npos)
        return "the user name or the password holds a line break or a NUL";
    if (around + user.size() + password.size() > lum::configs::element::value_size - 1)
        return "the user name and the password are too long";
    return nullptr;
}

void data::finalise() {
    // in 64 bits: the page takes any interval up to the largest int
    long long const twice = 2LL * keepalive_interval;
    // Keeps the timeout at two intervals or more: an interval of 70 with a timeout of 120 gives
    // 140. A doubled value beyond INT_MAX is cut to INT_MAX.
    if (twice > keepalive_timeout)
        keepalive_timeout = static_cast<int>(std::min<long long>(twice, INT_MAX));
    conf.formatted_set("e=%d;n=%d;m=%d;x=%d;l=%d;v=%d;i=%d;o=%d;c=%d;a=%d;b=%d;g=%d;h=%d;y=%d",
                       enabled ? 1 : 0, use_loopback ? 1 : 0, mode, protocol, layer,
                       bridge_to_lan ? 1 : 0, keepalive_interval, keepalive_timeout, compression,
                       cipher, tunnel_mtu, fragment, reneg_seconds, server_cert_check ? 1 : 0);
    remote_port_record.formatted_set("a=%d;b=%d;", remote_port[0], remote_port[1]);
    user_auth_record.formatted_set("e=%d;u=%s;p=%s", user_auth ? 1 : 0, user.c_str(),
                                   password.c_str());
}

bool data::validate_config(Certificates::Manager& certificates) {
    if (mode == 0)
        mode = client_mode;
    // Cleared before the checks, so an early return leaves it false.
    valid = false;
    // One usable remote is enough for a client; other modes need none.
    if (mode == client_mode && !remote_usable(0) && !remote_usable(1)) {
        error_code = no_remote;
        return false;
    }
    // A missing store is no error while a default exists. The record then takes the default's
    // name, and keeps it even if the credentials check below fails.
    if (!certificates.Certificate(store_name())) {
        Certificates::CertificateStore* fallback = certificates.default_cert();
        if (!fallback) {
            error_code = no_certificate_store;
            return false;
        }
        store_name_record.set(fallback->name.c_str());
    }
    if (user_auth && (user.empty() || password.empty())) {
        error_code = no_credentials;
        return false;
    }
    valid = true;
    return true;
}

}  // namespace qv::zel::vpn
