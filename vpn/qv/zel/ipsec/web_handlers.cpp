/*
 * Answers web requests that read or change the IPsec settings, by walking the argument list from
 * item to group or tunnel to field. Both entry points go through WithManager, which takes the
 * manager's mutex once for the whole request; the helpers below it take no lock of their own and
 * must run inside it. Tunnel fields of a plain type are found in tables that reading and writing
 * share, the rest in chains of name tests. Each path should set one answer, which is why branches
 * that delegate return before the common WEB_DONE. Validate judges posted form fields and stores
 * nothing.
 */
#include "qv/zel/ipsec/web_handlers.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lum/web/request.h"
#include "qv/zel/arena.h"
#include "qv/zel/ipsec/cert_path.h"
#include "qv/zel/ipsec/manager.h"
#include "qv/zel/texts.h"
#include "qv/zel/web/page_input.h"

namespace qv::zel::ipsec {

namespace {

constexpr int ITEM = 1;          // argv index of the item
constexpr int GROUP = 2;         // of the group index
constexpr int SELECTOR = 3;      // of the tunnel selector
// The tunnel functions receive argv moved on by this much, so there a[0] is the field name and
// a[1] its first value, while the group functions still count from the full list.
constexpr int TUNNEL_ITEM = 4;   // where the tunnel's own arguments begin
constexpr int TIME_TEXT = 32;    // convert_time_to_str's 31 characters and a NUL

// Missing arguments count as empty texts.
struct Args {
    int argc;
    char const** argv;
    // Both an index past the end and a null entry give the empty text, so callers can compare and
    // parse without testing argc first. A zero or negative argc makes every index empty.
    char const* operator[](int i) const { return i < argc && argv[i] ? argv[i] : ""; }
    // Parsing stops at the first character that is no digit: "12x" gives 12, while "x" and a
    // missing argument give 0. "-1" wraps to the largest value, which the unsigned range checks on
    // groups and maps then refuse.
    unsigned long number(int i) const { return std::strtoul((*this)[i], nullptr, DECIMAL_BASE); }
    bool is(int i, char const* word) const { return std::strcmp((*this)[i], word) == 0; }
    static constexpr int DECIMAL_BASE = 10;
};

// An unsigned long would be narrowed to int by this overload, so GetGroup passes the timeouts to
// set_result itself.
void Answer(lum::web::request& r, int code) { r.set_result(code); }
void Answer(lum::web::request& r, std::string const& text) { r.set_result(text, true); }

// What the files take: no CR or LF, cut to max characters.
std::string Stored(char const* text, std::size_t max) {
    // The limit counts characters kept, not characters read: "a\r\nbc" with max 2 gives "ab".
    std::string out;
    for (char const* p = text; *p && out.size() < max; ++p)
        if (*p != '\r' && *p != '\n')
            out += *p;
    return out;
}

// Compared before narrowing, so that 2^32 is no group 0.
TunnelGroup* GroupOf(Manager& m, Args const& a) {
    // A missing or non-numeric index reads as 0 and picks group 0; 4 and above give null.
    unsigned long const n = a.number(GROUP);
    return n < static_cast<unsigned long>(GROUPS) ? m.GetTunnelGroup(static_cast<int>(n)) : nullptr;
}

// Unlike the group index, the selector has no default: an empty or unknown one gives null, which
// the callers answer with WEB_NO_TUNNEL. "active" is resolved at the time of the request, so two
// requests may reach different tunnels if the group switches between them.
IPSecTunnel* TunnelOf(Manager& m, Args const& a) {
    TunnelGroup* g = GroupOf(m, a);
    if (!g)
        return nullptr;
    if (a.is(SELECTOR, "active"))
        return &g->GetActive();
    if (a.is(SELECTOR, "0"))
        return g->GetIPSecTunnel(0);
    if (a.is(SELECTOR, "1"))
        return g->GetIPSecTunnel(1);
    return nullptr;
}

struct NumberField {
    char const* name;
    int IPSecTunnel::*field;
};
// Each row makes a field both readable and writable, since the get and the set side search the
// same table through the member pointer. A name tested earlier in either chain would hide its row
// here.
NumberField const number_fields[] = {
    {"mode", &IPSecTunnel::mode},
    {"local-protocol", &IPSecTunnel::local_protocol},
    {"local-port", &IPSecTunnel::local_port},
    {"remote-protocol", &IPSecTunnel::remote_protocol},
    {"remote-port", &IPSecTunnel::remote_port},
    {"startup", &IPSecTunnel::startup},
    {"p1-auth-mode", &IPSecTunnel::p1_auth},
    {"p2-auth-mode", &IPSecTunnel::p2_auth},
    {"rekey-margin", &IPSecTunnel::rekey_margin},
    {"rekey-fuzz", &IPSecTunnel::rekey_fuzz},
    {"ike-lt", &IPSecTunnel::ike_lifetime},
    {"key-lt", &IPSecTunnel::key_lifetime},
    {"dpd-delay", &IPSecTunnel::dpd_delay},
    {"dpd-timeout", &IPSecTunnel::dpd_timeout},
};

struct FlagField {
    char const* name;
    bool IPSecTunnel::*field;
};
// Set from any nonzero number and read back as 1 or 0.
FlagField const flag_fields[] = {
    {"aggr-mode", &IPSecTunnel::aggressive}, {"init-rekey", &IPSecTunnel::rekey},
    {"dpd-enabled", &IPSecTunnel::dpd},      {"clear-route", &IPSecTunnel::clear_route},
    {"pfs", &IPSecTunnel::pfs},              {"common-cert", &IPSecTunnel::common_cert},
};

struct TextField {
    char const* name;
    std::string IPSecTunnel::*field;
    // Applied when the value is set; reading returns the stored text as it is.
    std::size_t max;
};
TextField const text_fields[] = {
    {"xauth-user", &IPSecTunnel::xauth_user, XAUTH_MAX},
    {"cert", &IPSecTunnel::cert, CERT_NAME_MAX},
    {"ike-encrypt", &IPSecTunnel::ike_cipher, ALGORITHM_MAX},
    {"ike-hash", &IPSecTunnel::ike_hash, ALGORITHM_MAX},
    {"ike-group", &IPSecTunnel::ike_group, ALGORITHM_MAX},
    {"esp-encrypt", &IPSecTunnel::esp_cipher, ALGORITHM_MAX},
    {"esp-hash", &IPSecTunnel::esp_hash, ALGORITHM_MAX},
    {"pfs-group", &IPSecTunnel::pfs_group, ALGORITHM_MAX},
};

// A linear search that gives the first row with exactly this name, or null. The callers use the
// null to fall through to the next test in their chain.
template <typename Table>
auto const* Find(Table const& table, char const* name) {
    for (auto const& row : table)
        if (std::strcmp(row.name, name) == 0)
            return &row;
    // The cast gives the null the same pointer type as &row; with a bare nullptr the two returns
    // would not deduce to one type.
    return static_cast<decltype(&table[0])>(nullptr);
}

std::string MapAddress(lum::tcpip::address const& address, int prefix) {
    if (!address.is_valid_and_nonzero())
        return "";
    std::string text = address.get_address_str();
    if (prefix != -1)
        text += "/" + std::to_string(prefix);
    return text;
}

// The start must come from the same clock as Now(), because only the difference is turned into
// text. GetGroup calls this for a connected tunnel only.
std::string Elapsed(Manager& m, unsigned long since) {
    char text[TIME_TEXT];
    convert_time_to_str(m.Now() - since, text, sizeof text);
    return text;
}

// ---- get

void GetGroup(lum::web::request& r, Manager& m, TunnelGroup& g, char const* field) {
    std::string_view const f(field);
    IPSecTunnel& active = g.GetActive();
    // Also decides "next-free": a free tunnel 0 answers 0 at once; otherwise a count of 2 means
    // both are taken and answers -1, and a count of 1 leaves tunnel 1.
    int const valid_count = (g.GetIPSecTunnel(0)->valid ? 1 : 0) + (g.GetIPSecTunnel(1)->valid ? 1 : 0);
    if (f == "label")
        Answer(r, g.Label());
    else if (f == "uptime")
        Answer(r, active.Connected() ? Elapsed(m, active.connected_since) : "");
    else if (f == "key-period")
        Answer(r, active.Connected() ? Elapsed(m, active.key_time) : "");
    else if (f == "ip-list") {
        // The answer while the active tunnel is down; when it is connected, GetAllIPAddresses is
        // given this text to work on.
        std::string list = "0.0.0.0";
        if (active.Connected())
            active.GetAllIPAddresses(list);
        Answer(r, list);
    } else if (f == "status")
        Answer(r, g.StatusStr(false));
    else if (f == "valid-count")
        Answer(r, valid_count);
    else if (f == "next-free")
        Answer(r, !g.GetIPSecTunnel(0)->valid ? 0 : valid_count == 2 ? -1 : 1);
    else if (f == "redundancy-model")
        Answer(r, static_cast<int>(g.model));
    else if (f == "primary-exclusive-timeout-seconds")
        r.set_result(g.exclusive_timeout);
    else if (f == "secondary-hold-timeout-minutes")
        r.set_result(g.hold_timeout);
    else if (f == "reconnect-timeout-seconds")
        r.set_result(g.reconnect_timeout);
    else if (f == "valid")
        Answer(r, g.Valid() ? 1 : 0);
    else if (f == "enabled")
        Answer(r, g.Enabled() ? 1 : 0);
    else
        Answer(r, WEB_BAD_ITEM);
}

void GetMap(lum::web::request& r, IPSecTunnel& t, Args const& a) {
    // The arguments here are "map", the field, then the map index. The index is checked while
    // still unsigned, before it reaches the array, so "-1" is refused as a huge number. A missing
    // index means map 0.
    unsigned long const i = a.number(2);
    if (i >= MAPS) {
        Answer(r, WEB_BAD_MAP);
        return;
    }
    TrafficMap const& m = t.maps[i];
    std::string_view const f(a[1]);
    if (f == "enabled")
        Answer(r, m.enabled ? 1 : 0);
    else if (f == "local-type")
        Answer(r, m.local_type);
    else if (f == "remote-type")
        Answer(r, m.remote_type);
    else if (f == "local-addr")
        Answer(r, MapAddress(m.local_address, m.local_prefix));
    else if (f == "remote-addr")
        Answer(r, MapAddress(m.remote_address, m.remote_prefix));
    else
        Answer(r, WEB_BAD_MAP_FIELD);
}

}  // namespace

// The tunnel must not be null; GetItem answers WEB_NO_TUNNEL before it gets here. The pre-shared
// key and the XAUTH password can be set but read back as an empty text, so a page cannot show them
// or tell from this whether one is stored. Keep those names ahead of the table lookups and out of
// text_fields, or the table would give the value away.
void IPSecTunnel::WebGetIPSecTunnel(lum::web::request& r, IPSecTunnel* t, int argc,
                                    char const** argv) {
    Args const a{argc, argv};
    std::string_view const f(a[0]);
    if (f == "label")
        Answer(r, t->label);
    else if (f == "group-label")
        Answer(r, t->GroupLabel());
    else if (f == "local-id")
        Answer(r, t->local_id_);
    else if (f == "remote-id")
        Answer(r, t->remote_id_);
    else if (f == "psk" || f == "xauth-pass")
        Answer(r, std::string());
    else if (auto const* text = Find(text_fields, a[0]))
        Answer(r, t->*(text->field));
    else if (f == "valid")
        Answer(r, t->valid ? 1 : 0);
    else if (f == "enabled")
        Answer(r, t->Enabled() ? 1 : 0);
    else if (auto const* number = Find(number_fields, a[0]))
        Answer(r, t->*(number->field));
    else if (auto const* flag = Find(flag_fields, a[0]))
        Answer(r, t->*(flag->field) ? 1 : 0);
    else if (f == "physical-layer") {
        if (a.is(1, "nexthop-addr"))
            Answer(r, t->physical.nexthop.get_address_str());
        else if (a.is(1, "remote-host"))
            Answer(r, t->physical.RemoteHost());
        else if (a.is(1, "local-iface"))
            Answer(r, t->physical.iface);
        else
            Answer(r, WEB_BAD_ITEM);
    } else if (f == "map")
        GetMap(r, *t, a);
    else
        Answer(r, WEB_BAD_ITEM);
}

namespace {

// Runs the handler under the manager's lock; "-1" without a manager.
template <typename Handler>
bool WithManager(lum::web::request& r, arena& ar, Handler handler) {
    Manager* m = ar.ipsec.get();
    if (!m) {
        Answer(r, WEB_NO_MANAGER);
        return true;
    }
    // Held until the handler has returned, answer included, so a group or tunnel pointer looked up
    // inside is used under the same lock. Do not carry such a pointer out of the handler.
    lum::os::mutex_guard lock(m->mutex());
    handler(m);
    return true;
}

// The top level of reading: counts and switches of the manager are answered here, groups and
// tunnels are passed down. An MTU of 0 is answered as an empty text rather than as "0".
void GetItem(lum::web::request& r, int argc, char const** argv, Manager* m) {
    Args const a{argc, argv};
    std::string_view const item(a[ITEM]);
    // Runs over all GROUPS slots, valid or not. "enabled-count" uses it only while IPsec as a
    // whole is on and otherwise answers 0, even if groups are enabled; "space" is the number of
    // slots minus the valid ones.
    auto count = [&](auto pred) {
        int n = 0;
        for (int g = 0; g < GROUPS; ++g)
            n += pred(*m->GetTunnelGroup(g)) ? 1 : 0;
        return n;
    };
    auto valid = [](TunnelGroup const& g) { return g.Valid(); };
    if (item == "raw-status") {
        std::string text;
        m->GetRawStatusString(text);
        Answer(r, text);
    } else if (item == "max")
        Answer(r, GROUPS);
    else if (item == "number-valid")
        Answer(r, count(valid));
    else if (item == "enabled-count")
        Answer(r, m->IPSecEnable() ? count([](TunnelGroup const& g) { return g.Enabled(); }) : 0);
    else if (item == "space")
        Answer(r, GROUPS - count(valid));
    else if (item == "next-free") {
        int free = -1;
        // Counting down lets the lowest free group win, as later hits overwrite earlier ones: with
        // 0 and 2 valid, free becomes 3 and then 1. With all of them valid it stays -1.
        for (int g = GROUPS - 1; g >= 0; --g)
            if (!m->GetTunnelGroup(g)->Valid())
                free = g;
        Answer(r, free);
    } else if (item == "max-map")
        Answer(r, MAPS);
    else if (item == "group") {
        TunnelGroup* g = GroupOf(*m, a);
        if (!g)
            Answer(r, WEB_NO_TUNNEL);
        else
            GetGroup(r, *m, *g, a[SELECTOR]);
    } else if (item == "tunnel") {
        IPSecTunnel* t = TunnelOf(*m, a);
        if (!t)
            Answer(r, WEB_NO_TUNNEL);
        else
            IPSecTunnel::WebGetIPSecTunnel(r, t, argc - TUNNEL_ITEM, argv + TUNNEL_ITEM);
    } else if (item == "enabled")
        Answer(r, m->IPSecEnable() ? 1 : 0);
    else if (item == "nat-t")
        Answer(r, m->NatTraversalEnable() ? 1 : 0);
    else if (item == "nat-ka")
        Answer(r, m->NatKeepaliveSeconds());
    else if (item == "mtu")
        Answer(r, m->MTU() == 0 ? std::string() : std::to_string(m->MTU()));
    else if (item == "errored")
        Answer(r, m->Errored());
    else
        Answer(r, WEB_BAD_TOP_ITEM);
}

}  // namespace

// The lambda may capture by reference because WithManager runs it before returning.
bool WebGetHandler(lum::web::request& r, int argc, char const** argv, arena& ar) {
    return WithManager(r, ar, [&](Manager* m) { GetItem(r, argc, argv, m); });
}

// ---- set

namespace {

// Takes the same arguments as GetMap, with the new value as a[3]. It sets its own answer, so the
// callers must not add another.
void SetMap(lum::web::request& r, IPSecTunnel& t, Args const& a) {
    unsigned long const i = a.number(2);
    if (i >= MAPS) {
        Answer(r, WEB_BAD_MAP);
        return;
    }
    TrafficMap& m = t.maps[i];
    std::string_view const f(a[1]);
    // Address and prefix are changed as a pair. An empty value clears both, after which MapAddress
    // reads the map back as empty; leaving the old prefix behind would attach it to no address.
    auto address = [&](lum::tcpip::address& target, int& prefix) {
        // A copy, because the parser is given a writable buffer and the argument is const.
        std::string text = a[3];
        if (text.empty()) {
            prefix = -1;
            target.invalidate();
            return;
        }
        web::parse_ip_mask(&text[0], target, prefix);
    };
    if (f == "enabled")
        m.enabled = a.number(3) != 0;
    else if (f == "local-type")
        m.local_type = static_cast<int>(a.number(3));
    else if (f == "remote-type")
        m.remote_type = static_cast<int>(a.number(3));
    else if (f == "local-addr")
        address(m.local_address, m.local_prefix);
    else if (f == "remote-addr")
        address(m.remote_address, m.remote_prefix);
    else {
        Answer(r, WEB_BAD_MAP_FIELD);
        return;
    }
    Answer(r, WEB_DONE);
}

// Arguments from index 4 on belong to the action. For "configure" they are label, model, reconnect
// seconds, exclusive seconds and hold minutes, in that order. Every value is replaced, and a
// missing time becomes 0 rather than keeping the old one.
void SetGroup(lum::web::request& r, TunnelGroup& g, Args const& a) {
    constexpr int ARG = 4;   // the group item's first argument
    if (a.is(SELECTOR, "configure")) {
        // A number that ValidateRedundancyModelMode does not accept is replaced by
        // REDUNDANCY_PRIMARY_PREFERRED before the cast, so the request still succeeds.
        int const model = static_cast<int>(a.number(ARG + 1));
        g.Configure(Stored(a[ARG], LABEL_MAX * 4),
                    static_cast<RedundancyModelMode>(
                        Manager::ValidateRedundancyModelMode(model) ? model
                                                                   : REDUNDANCY_PRIMARY_PREFERRED),
                    a.number(ARG + 2), a.number(ARG + 3), a.number(ARG + 4));
    } else if (a.is(SELECTOR, "delete")) {
        // Takes the same two steps as the tunnel's own "delete", for each tunnel that is valid.
        // The slot counts as free afterwards because "next-free" and the counts look at the valid
        // flag.
        for (int n = 0; n < 2; ++n)
            if (IPSecTunnel* t = g.GetIPSecTunnel(n); t->valid) {
                t->physical.Invalidate();
                t->valid = false;
            }
    } else if (a.is(SELECTOR, "restart")) {
        g.RequestRestart();
    } else if (a.is(SELECTOR, "enabled")) {
        g.Enable(a.number(ARG) != 0);
    } else {
        Answer(r, WEB_BAD_ITEM);
        return;
    }
    Answer(r, WEB_DONE);
}

// ---- the page steps' checks

bool Blank(char const* text) { return !text || !*web::chew_whitespace(text); }

// Needs a non-null text, which the Blank test before it in Validate ensures. The first character
// after leading white space must be a letter, so "a1_b" passes while "1a" and "a b" do not.
bool ValidLabel(char const* text) {
    text = web::chew_whitespace(text);
    // The cast matters: the ctype functions are undefined for negative values, which a plain char
    // above 127 can be. An empty text fails here, as the closing NUL is no letter.
    if (!std::isalpha(static_cast<unsigned char>(*text)))
        return false;
    for (char const* p = text + 1; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '-' && *p != '.')
            return false;
    return true;
}

// A posted field, or null when the page did not send it (get_var gives
// an empty text for both).
char const* Field(lum::web::request& r, char const* name) {
    return r.test_var(name) ? r.get_var(name) : nullptr;
}

bool IsOne(char const* text) { return text && std::strcmp(text, "1") == 0; }

// A field that was not posted, or holds no number, counts as 0. For "tnam" that is AUTH_PSK.
long NumberVar(lum::web::request& r, char const* name) {
    char const* v = Field(r, name);
    return v ? std::strtol(v, nullptr, 10) : 0;
}

// Address and prefix length of a form field.
bool AddressWithPrefix(char const* text, bool need_prefix) {
    if (!text)
        return false;
    std::string copy = text;
    lum::tcpip::address address;
    // Stays -1 unless the parser finds a prefix, which is how a missing one is noticed when
    // need_prefix is set.
    int bits = -1;
    web::parse_ip_mask(&copy[0], address, bits);
    return address.is_valid_and_nonzero() && (!need_prefix || bits != -1);
}

// Gives 0 when the step is in order, otherwise the number of the first failed check. The numbers
// are counted per step, so 2 is a malformed label in step 1 but a missing certificate store in
// step 2. They are no WEB_ codes, and the order of the checks decides which problem the user sees
// first.
int Validate(lum::web::request& r, arena& ar, Args const& a) {
    std::string_view const step(a[2]);
    if (step == "1") {
        char const* label = Field(r, "tnlbl");
        if (Blank(label))
            return 1;
        if (!ValidLabel(label))
            return 2;
        // The address is looked at only when the next hop is of the address type; it needs no
        // prefix, as it names a single host.
        if (NumberVar(r, "tnlclnh") == NEXTHOP_ADDRESS && !AddressWithPrefix(Field(r, "tnlclnha"), false))
            return 3;
        // With "tnsu" 0 or missing the remote host may stay blank; any other value makes it
        // required.
        if (NumberVar(r, "tnsu") == 0)
            return 0;
        return Blank(Field(r, "tnremhs")) ? 4 : 0;
    }
    if (step == "2") {
        long const auth = NumberVar(r, "tnam");
        if (auth == AUTH_PSK) {
            bool const old_key = IsOne(Field(r, "tnpsko")), new_key = IsOne(Field(r, "tnpskn"));
            char const* psk = Field(r, "tnpsk");
            // Either the stored key is kept or a new one is given. A new key that was posted blank
            // is refused, while a key field that was not posted at all passes this test.
            if ((!old_key && !new_key) || (new_key && psk && Blank(psk)))
                return 1;
        } else if (auth == AUTH_RSA_STORE && !AnyCertificateStore(ar)) {
            return 2;
        }
        // Reached by every authentication mode once its own test has passed.
        return Blank(Field(r, "tnilt")) ? 3 : 0;
    }
    if (step == "3") {
        if (a.is(3, "maps")) {
            for (int i = 0; i <= MAPS; ++i)
                if (IsOne(Field(r, ("tnmapen" + std::to_string(i)).c_str())))
                    return 0;
            return 1;
        }
        if (*a[3]) {
            // The number is parsed and printed again, so the field names are built from digits
            // only: "02" looks up "tnmapen2".
            std::string const n = std::to_string(a.number(3));
            // A map that is not ticked needs no addresses, so its other fields are not examined.
            if (!IsOne(Field(r, ("tnmapen" + n).c_str())))
                return 0;
            long const local = NumberVar(r, ("tnmaplt" + n).c_str());
            char const* la = Field(r, ("tnmapla" + n).c_str());
            // Local type 2 needs an address, type 3 an address with a prefix, and remote type 2 a
            // prefix as well. For example, local type 3 with an address lacking its prefix answers
            // 2.
            if (local == 2 && !AddressWithPrefix(la, false))
                return 1;
            if (local == 3 && !AddressWithPrefix(la, true))
                return 2;
            if (NumberVar(r, ("tnmaprt" + n).c_str()) == 2 &&
                !AddressWithPrefix(Field(r, ("tnmapra" + n).c_str()), true))
                return 3;
            return 0;
        }
        // Step 3 without a further argument checks the key lifetime, telling a field that was not
        // posted (3) from one left blank (1).
        char const* lifetime = Field(r, "tnklt");
        if (!lifetime)
            return 3;
        return Blank(lifetime) ? 1 : 0;
    }
    // An unknown step passes.
    return 0;
}

}  // namespace

// Changes one setting of a tunnel that the caller has already looked up, so t must not be null.
// Branches that only store a value run on to the common WEB_DONE at the end; those that answer
// themselves return first.
void IPSecTunnel::WebSetIPSecTunnel(lum::web::request& r, int argc, char const** argv, arena&,
                                    IPSecTunnel* t) {
    Args const a{argc, argv};
    std::string_view const f(a[0]);
    if (f == "delete") {
        t->physical.Invalidate();
        t->valid = false;
    } else if (f == "validate") {
        t->Validate();
    } else if (f == "restart") {
        t->RequestRestart();
    } else if (f == "physical-layer") {
        std::string hop_text = a[2];
        lum::tcpip::address hop;
        // Without a next-hop text the route goes by the interface's gateway and hop stays a
        // default address; with one, the type changes along with it.
        NextHopTypeEnum type = NEXTHOP_GATEWAY;
        if (!hop_text.empty()) {
            hop = lum::tcpip::address(hop_text);
            type = NEXTHOP_ADDRESS;
        }
        t->physical.Configure(static_cast<int>(a.number(1)), type, hop,
                              Stored(a[3], lum::configs::element::value_size - 1).c_str());
    } else if (f == "map") {
        // SetMap may have answered with an error, which the WEB_DONE below would overwrite.
        SetMap(r, *t, a);
        return;
    } else if (f == "label") {
        // Copied first because trim_and_filter is handed a writable buffer.
        std::string text = a[1];
        t->Label(web::trim_and_filter(&text[0], LABEL_MAX, web::filter_text));
    } else if (f == "local-id") {
        t->SetLocalId(Stored(a[1], ID_MAX));
    } else if (f == "remote-id") {
        t->SetRemoteId(Stored(a[1], ID_MAX));
    } else if (f == "psk") {
        t->SetPsk(Stored(a[1], PSK_MAX));
    } else if (f == "xauth-pass") {
        t->xauth_pass = Stored(a[1], XAUTH_MAX);
    } else if (auto const* text = Find(text_fields, a[0])) {
        // these stand inside their records' "k=v;" lists
        if (std::strchr(a[1], ';')) {
            // Refused before the assignment, so the earlier value stays in place.
            Answer(r, WEB_REFUSED_VALUE);
            return;
        }
        t->*(text->field) = Stored(a[1], text->max);
    } else if (f == "valid") {
        t->valid = a.number(1) != 0;
    } else if (f == "enabled") {
        t->Enable(a.number(1) != 0);
    } else if (auto const* number = Find(number_fields, a[0])) {
        t->*(number->field) = static_cast<int>(a.number(1));
    } else if (auto const* flag = Find(flag_fields, a[0])) {
        t->*(flag->field) = a.number(1) != 0;
    } else {
        Answer(r, WEB_BAD_ITEM);
        return;
    }
    Answer(r, WEB_DONE);
}

namespace {

// The writing counterpart of GetItem, with the value of a manager-wide switch at index 2. A
// missing value reads as 0 and so turns the switch off.
void SetItem(lum::web::request& r, int argc, char const** argv, arena& ar, Manager* m) {
    Args const a{argc, argv};
    std::string_view const item(a[ITEM]);
    if (item == "restart") {
        m->Restart();
    } else if (item == "validate") {
        // Passes on the number of the failed check; 0 means the step is in order.
        Answer(r, Validate(r, ar, a));
        return;
    } else if (item == "group") {
        TunnelGroup* g = GroupOf(*m, a);
        if (!g)
            Answer(r, WEB_NO_TUNNEL);
        else
            SetGroup(r, *g, a);
        // SetGroup or the lookup has already answered, so the common WEB_DONE must be skipped.
        return;
    } else if (item == "tunnel") {
        IPSecTunnel* t = TunnelOf(*m, a);
        if (!t)
            Answer(r, WEB_NO_TUNNEL);
        else
            IPSecTunnel::WebSetIPSecTunnel(r, argc - TUNNEL_ITEM, argv + TUNNEL_ITEM, ar, t);
        return;
    } else if (item == "enabled") {
        m->IPSecEnable(a.number(2) != 0);
    } else if (item == "nat-t") {
        m->NatTraversalEnable(a.number(2) != 0);
    } else if (item == "nat-ka") {
        m->NatKeepaliveSeconds(static_cast<int>(a.number(2)));
    } else if (item == "mtu") {
        m->MTU(static_cast<int>(a.number(2)));
    } else {
        Answer(r, WEB_BAD_TOP_ITEM);
        return;
    }
    Answer(r, WEB_DONE);
}

}  // namespace

bool WebSetHandler(lum::web::request& r, int argc, char const** argv, arena& ar) {
    return WithManager(r, ar, [&](Manager* m) { SetItem(r, argc, argv, ar, m); });
}

}  // namespace qv::zel::ipsec
