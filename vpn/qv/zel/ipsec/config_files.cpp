// ipsec.conf and ipsec.secrets, and which tunnels and maps they carry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "lum/os/shell_quote.h"
#include "qv/reporters.h"
#include "qv/zel/arena.h"
#include "qv/zel/interface/manager.h"
#include "qv/zel/ipsec/cert_path.h"
#include "qv/zel/ipsec/manager.h"

namespace qv::zel::ipsec {

namespace {

constexpr mode_t PRIVATE_MODE = 0700;
// Tried in this order: the first one that has an entry wins, whether it is up or not.
constexpr int WAN_CANDIDATES[] = {interface::CELLULAR, interface::WAN_PORT, interface::DSL_FIRST};
constexpr int CERT_FILE = 1, KEY_FILE = 2;
constexpr int SINGLE_HOST = 32;

// The live address, netmask, gateway and state of an entry, copied under
// its lock.
struct Live {
    bool known = false;
    lum::tcpip::address address, netmask, gateway;
    bool up = false;
};

// A null entry gives a result with known and up both false, so callers pass what find_interface
// returns without checking it. The lock is released on return and callers work on the copy, which
// does not follow later changes of the entry.
Live LiveOf(interface::data* e) {
    Live l;
    if (!e)
        return l;
    lum::os::mutex_guard lock(e->lock);
    l.known = true;
    l.address = e->live_address;
    l.netmask = e->live_netmask;
    l.gateway = e->live_gateway;
    l.up = e->state == interface::UP;
    return l;
}

// The netmask of a prefix length, or an invalid address for none.
lum::tcpip::address Netmask(int prefix) {
    lum::tcpip::address mask;
    // A prefix of 24 shifts by 8 and leaves 0xffffff00; the final mask cuts off the bits that a
    // 64-bit long keeps above the 32. Prefix 0 is kept out because shifting a 32-bit long by 32 is
    // undefined.
    if (prefix > 0 && prefix <= SINGLE_HOST)
        mask.set_address(static_cast<unsigned long>(0xffffffffUL << (SINGLE_HOST - prefix)) &
                         0xffffffffUL);
    return mask;
}

char const* YesNo(bool on) { return on ? "yes" : "no"; }

void Line(std::string& out, std::string const& text) { out += "    " + text + "\n"; }

// A name the tools and our paths can take: the page's label rule.
bool PlainName(std::string const& name) {
    // The first character must be a letter, which also keeps out a leading '-' or '.'. The cast
    // matters: isalpha is undefined for the negative values a plain char can hold.
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

bool HasBlank(std::string const& text) {
    for (unsigned char c : text)
        if (std::isspace(c) || c == '"' || c == '#')
            return true;
    return false;
}

}  // namespace

// The name is quoted for the shell, and the '&' lets the command run in the background. Unwritable
// measures the length of this same string, so a longer command here makes the longest permitted
// name shorter.
std::string UpCommand(std::string const& name) {
    return "ipsec auto --up " + lum::os::shell_quote(name) + " &";
}

// ---- activity

interface::data* TrafficMap::FindAssociatedInterface(arena& a) const {
    auto& registry = a.interface_registry;
    if (local_type == 1 || local_type == 5)
        return registry.find_interface(interface::LAN);
    // The remaining types take no address from an interface, so null is their normal answer.
    if (local_type != 0)
        return nullptr;
    for (int id : WAN_CANDIDATES)
        if (interface::data* e = registry.find_interface(id))
            return e;
    return nullptr;
}

bool TrafficMap::TrafficMapActive(arena& a) const {
    switch (local_type) {
    case 2: case 3: case 4: case 6: return true;
    // These types depend on an interface and follow its state; when none is found, LiveOf reports
    // it as not up and the map is inactive. The types above need no interface and are active at
    // once.
    case 0: case 1: case 5: return LiveOf(FindAssociatedInterface(a)).up;
    default: return false;
    }
}

bool PhysicalLayerConfiguration::IsRouteToRemoteUp(arena& a) const {
    if (iface == NO_INTERFACE)
        return false;
    // NO_INTERFACE is an ordinary setting and quietly counts as down. UNSET_INTERFACE is reported
    // as a failed assertion, and counts as down too if that call returns.
    if (iface == UNSET_INTERFACE) {
        qv::__qv_assert_failed(__FILE__, __LINE__, "IsRouteToRemoteUp");
        return false;
    }
    return LiveOf(a.interface_registry.find_interface(iface)).up;
}

// Gives the reason why the tunnel cannot go into the files, or an empty string when it can. The
// checks follow the way AppendConfig writes the values: ids between double quotes, the key between
// single quotes, the others bare. A setting newly written there needs its check here.
std::string IPSecTunnel::Unwritable() const {
    std::string const name = GroupLabel();
    if (!PlainName(name))
        return "its name is not a plain label";
    // The length tested is that of the finished command with its quoting, not of the name alone. A
    // command of exactly START_COMMAND_SIZE characters is already refused. Maps without a
    // connection name are passed over.
    for (int i = 0; i < MAPS; ++i)
        if (std::string const c = ConnectionName(i); !c.empty() && UpCommand(c).size() >= START_COMMAND_SIZE)
            return "its name is too long";
    if (local_id_.find('"') != std::string::npos || remote_id_.find('"') != std::string::npos)
        return "an id holds a double quote";
    if (psk_.find('\'') != std::string::npos)
        return "the pre-shared key holds a single quote";
    // These values are written without quotes, where a blank would end the value and '#' could
    // start a comment. Line ends count as blanks too, so a value cannot add a line of its own to
    // the file.
    for (std::string const* v : {&physical.RemoteHost(), &ike_cipher, &ike_hash, &ike_group,
                                 &esp_cipher, &esp_hash, &pfs_group, &xauth_user, &xauth_pass,
                                 &cert})
        if (HasBlank(*v))
            return "a setting holds a blank or a quote";
    return "";
}

bool IPSecTunnel::TunnelActive(arena& a) const {
    if (!Enabled() || !physical.IsRouteToRemoteUp(a) || !Unwritable().empty())
        return false;
    // Transport mode writes its section from the protocols and ports and uses no maps, so their
    // state does not matter.
    if (mode == MODE_TRANSPORT)
        return true;
    // One enabled map that is inactive holds back the whole tunnel, its other maps included.
    // Disabled maps do not count, and with none enabled the tunnel is active.
    for (TrafficMap const& m : maps)
        if (m.enabled && !m.TrafficMapActive(a))
            return false;
    return true;
}

// ---- the sections of one tunnel

void IPSecTunnel::AppendConfig(arena& a, std::string& conf, std::string& secrets) const {
    // This test also keeps refused tunnels out of both files, since TunnelActive asks Unwritable.
    if (!TunnelActive(a))
        return;
    std::string const group = GroupLabel();
    // With "add" the connection is only loaded and waits to be started; with "route" matching
    // traffic brings it up.
    char const* const route = clear_route ? "auto=add" : "auto=route";
    auto section = [&](std::string const& name) { conf += "\n\nconn " + name + "\n"; };
    if (mode == MODE_TRANSPORT) {
        section(ConnectionName(0));
        Line(conf, route);
        Line(conf, "type=transport");
        Line(conf, "leftprotoport=" + std::to_string(local_protocol) + "/" + std::to_string(local_port));
        Line(conf, "rightprotoport=" + std::to_string(remote_protocol) + "/" + std::to_string(remote_port));
        // Pulls in the settings of the group's section, written once below and shared by the
        // tunnel's connections.
        Line(conf, "also=" + group);
    } else {
        for (int i = 0; i < MAPS; ++i) {
            TrafficMap const& m = maps[i];
            if (!m.enabled)
                continue;
            section(ConnectionName(i));
            Line(conf, "type=tunnel");
            std::string const local = m.local_address.get_address_str();
            switch (m.local_type) {
            // Both types offer a single host, the interface's own address: type 0 that of the
            // first WAN candidate, type 5 that of the LAN. Type 1 offers the whole LAN subnet
            // instead.
            case 0:
            case 5: {
                interface::data* e = m.FindAssociatedInterface(a);
                if (!e) {
                    qv::__qv_assert_failed(__FILE__, __LINE__, "AppendConfig");
                    break;
                }
                lum::tcpip::address const live = LiveOf(e).address;
                // The break leaves only the switch: without a usable address the section goes on,
                // but has no leftsubnet and no leftsourceip.
                if (!live.is_valid_and_nonzero())
                    break;
                Line(conf, "leftsubnet=" + live.get_address_str() + "/255.255.255.255");
                Line(conf, "leftsourceip=" + live.get_address_str());
                break;
            }
            case 1: {
                Live const lan = LiveOf(a.interface_registry.find_interface(interface::LAN));
                Line(conf, "leftsubnet=" + lan.address.get_address_str() + "/" +
                               lan.netmask.get_address_str());
                Line(conf, "leftsourceip=" + lan.address.get_address_str());
                break;
            }
            case 2:
                Line(conf, "leftsubnet=" + local + "/255.255.255.255");
                Line(conf, "leftsourceip=" + local);
                break;
            case 3:
                // A prefix of 0 or above 32 gives no valid mask, and the line is left out.
                if (lum::tcpip::address const mask = Netmask(m.local_prefix); mask.is_valid_and_nonzero())
                    Line(conf, "leftsubnet=" + local + "/" + mask.get_address_str());
                break;
            case 4: Line(conf, "leftmodecfgclient=yes"); break;
            case 6: Line(conf, "leftsubnet=0.0.0.0/0.0.0.0"); break;
            default: break;
            }
            // Type 2 names a subnet and type 1 takes in every address. Any other type writes no
            // rightsubnet, which makes the peer itself the remote end.
            if (m.remote_type == 2) {
                if (lum::tcpip::address const mask = Netmask(m.remote_prefix); mask.is_valid_and_nonzero())
                    Line(conf, "rightsubnet=" + m.remote_address.get_address_str() + "/" +
                                   mask.get_address_str());
            } else if (m.remote_type == 1) {
                Line(conf, "rightsubnet=0.0.0.0/0.0.0.0");
            }
            Line(conf, route);
            Line(conf, "also=" + group);
        }
    }

    // This section comes after the connections that name it in "also=", because ipsec.conf wants
    // the included section to follow.
    section(group);
    Line(conf, "leftupdown=\"sh /etc/_updown\"");
    Live const phys = LiveOf(a.interface_registry.find_interface(physical.iface));
    if (phys.known) {
        Line(conf, "left=" + phys.address.get_address_str());
        Line(conf, "leftnexthop=" + (physical.nexthop_type == NEXTHOP_GATEWAY
                                         ? phys.gateway.get_address_str()
                                         : physical.nexthop.get_address_str()));
    }
    std::string const& host = physical.RemoteHost();
    // An all-zero remote host stands for a peer at any address, which the file spells %any.
    Line(conf, host == "0.0.0.0" ? "right=%any" : "right=" + host);
    if (p1_auth == AUTH_PSK && !local_id_.empty())
        Line(conf, "leftid=\"" + local_id_ + "\"");
    if (!remote_id_.empty())
        Line(conf, "rightid=\"" + remote_id_ + "\"");
    Line(conf, std::string("rekey=") + YesNo(rekey));
    // The margin is in minutes, and the fuzz is the percentage by which it may be lengthened at
    // random: a margin of 10 with a fuzz of 50 starts the rekeying 10 to 15 minutes before expiry.
    Line(conf, "rekeymargin=" + std::to_string(rekey_margin) + "m");
    Line(conf, "rekeyfuzz=" + std::to_string(rekey_fuzz) + "%");
    Line(conf, "ikelifetime=" + std::to_string(ike_lifetime) + "m");
    Line(conf, "keylife=" + std::to_string(key_lifetime) + "m");
    if (dpd) {
        // A delay or timeout of 0 means not set and takes the default, 30 or 120 seconds. The
        // action matches the route chosen above: a connection that was only added is cleared, a
        // routed one is held so that traffic can bring it up again.
        Line(conf, "dpddelay=" + std::to_string(dpd_delay ? dpd_delay : 30));
        Line(conf, "dpdtimeout=" + std::to_string(dpd_timeout ? dpd_timeout : 120));
        Line(conf, std::string("dpdaction=") + (clear_route ? "clear" : "hold"));
    }
    Line(conf, std::string("pfs=") + YesNo(pfs));
    if (pfs && !pfs_group.empty())
        Line(conf, "pfsgroup=" + pfs_group);
    Line(conf, std::string("aggrmode=") + YesNo(aggressive));
    Line(conf, "ike=" + ike_cipher + "-" + ike_hash + "-" + ike_group);
    Line(conf, "esp=" + esp_cipher + "-" + esp_hash);
    if (p1_auth == AUTH_PSK)
        Line(conf, "authby=secret");
    else if (p1_auth == AUTH_RSA || p1_auth == AUTH_RSA_STORE)
        Line(conf, "authby=rsasig");
    if (p1_auth == AUTH_RSA_STORE) {
        std::string const path = CertificatePath(a, cert, CERT_FILE);
        // With a common certificate both ends present the same file. Otherwise only our own is
        // named, and %same asks that the peer's certificate come from the same authority as ours.
        if (common_cert) {
            Line(conf, "leftrsasigkey=%cert");
            Line(conf, "rightrsasigkey=%cert");
            Line(conf, "leftcert=" + path);
            Line(conf, "rightcert=" + path);
        } else {
            Line(conf, "rightca=%same");
            Line(conf, "leftrsasigkey=%cert");
            Line(conf, "leftcert=" + path);
        }
        Line(conf, "leftsendcert=always");
    }
    if (p2_auth == XAUTH_CLIENT) {
        Line(conf, "rightxauthserver=yes");
        Line(conf, "leftxauthclient=yes");
        Line(conf, "leftxauthcuser=" + xauth_user);
        Line(conf, "leftxauthcpass=" + xauth_pass);
    }
    // Zero means to keep trying without limit.
    Line(conf, "keyingtries=0");
    Line(conf, "disablearrivalcheck=no");

    // The RSA line has no ids before its colon, so it is not tied to one pair of ends. The return
    // keeps the pre-shared key line for AUTH_PSK alone.
    if (p1_auth != AUTH_PSK) {
        secrets += ": RSA " + CertificatePath(a, cert, KEY_FILE) + "\n";
        return;
    }
    // The key is filed under the two ends: an id where one is set, otherwise the interface's
    // address and the remote host. With local id "site", no remote id and host "peer" the line is:
    // site peer : PSK 'key'.
    if (!local_id_.empty())
        secrets += local_id_ + " ";
    else if (phys.known)
        secrets += phys.address.get_address_str() + " ";
    secrets += (remote_id_.empty() ? host : remote_id_) + " : PSK '" + psk_ + "'\n";
}

// ---- the files

bool Manager::ListInterfacesInUse(std::string& text) const {
    std::list<std::string> devices;
    for (TunnelGroup const& g : groups_)
        g.AppendInterfacesInUse(arena_, devices);
    text.clear();
    if (devices.empty())
        return false;
    // Devices are numbered in list order: eth0 and ppp0 give interfaces="ipsec0=eth0 ipsec1=ppp0
    // ". With no devices the text stays empty, so ConfigTexts can append it without looking at the
    // result.
    text = "    interfaces=\"";
    int i = 0;
    for (auto const& d : devices)
        text += "ipsec" + std::to_string(i++) + "=" + d + " ";
    text += "\"\n";
    return true;
}

void Manager::ConfigTexts(std::string& conf, std::string& secrets) const {
    std::string interfaces;
    ListInterfacesInUse(interfaces);
    conf = "version 2.0\nconfig setup\n" + interfaces;
    conf += "    klipsdebug=none\n    plutodebug=none\n    uniqueids=yes\n    nhelpers=0\n";
    if (mtu_ != 0)
        conf += "    overridemtu=" + std::to_string(mtu_) + "\n";
    if (nat_t_)
        conf += "    nat_traversal=yes\n    keep_alive=" + std::to_string(keepalive_) + "\n";
    secrets.clear();
    // Collected afresh on each call, so the text tells only of the configuration built last;
    // BuildConfig prints it.
    refused_.clear();
    for (TunnelGroup const& g : groups_) {
        for (int n = 0; n < 2; ++n) {
            IPSecTunnel const& t = *g.GetIPSecTunnel(n);
            // Only enabled tunnels are reported; a disabled one is left out of the files without a
            // message.
            if (t.Enabled())
                if (std::string const why = t.Unwritable(); !why.empty())
                    refused_ += "IPSEC: " + t.GroupLabel() + ": not written, " + why + "\n";
        }
        g.AppendConfig(arena_, conf, secrets);
    }
}

namespace {

bool WritePrivate(char const* path, std::string const& text) {
    // The mode given to open applies only to a file it creates, and the umask can reduce it, so
    // fchmod sets it again for a file that already existed. O_NOFOLLOW makes the open fail when
    // the path is a symbolic link.
    int const fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, PRIVATE_MODE);
    if (fd < 0)
        return false;
    ::fchmod(fd, PRIVATE_MODE);
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. An error
    // ends it early, and the comparison at the end then gives false; an empty text succeeds
    // without a write.
    while (done < text.size()) {
        ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == text.size();
}

}  // namespace

bool Manager::BuildConfig() const {
    std::string conf, secrets;
    ConfigTexts(conf, secrets);
    if (!refused_.empty())
        std::cout << refused_ << std::flush;
    // When ipsec.conf cannot be written, the secrets file is not touched.
    return WritePrivate(CONF_PATH, conf) && WritePrivate(SECRETS_PATH, secrets);
}

}  // namespace qv::zel::ipsec
