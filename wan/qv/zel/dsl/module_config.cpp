// The module's configuration document: built from "/etc/dsl-base", the
// line's settings and the connections; compared with the module's own and
// written to the module when they differ.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "qv/zel/base64.h"
#include "qv/zel/dsl/base64.h"
#include "qv/zel/dsl/file_io.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/dsl/text_fields.h"
#include "qv/zel/fdostream.h"

namespace qv::zel::dsl {

namespace {

constexpr char const* base_path = "/etc/dsl-base";
constexpr char const* built_path = "/tmp/dsl-config";
// Filled by process_config_read with what the module reports; config_compare only reads it.
constexpr char const* current_path = "/tmp/dsl-config-now";
constexpr mode_t private_mode = 0700;
constexpr std::size_t piece = 64;   // the reads of copies and compares
constexpr char const* written_line = "written";

char const* on_off(bool on) { return on ? "enable" : "disable"; }

// Write only, created or truncated (or appended), mode 0700.
int open_output(char const* path, bool append) {
    // The mode argument counts only when the file is created, and the umask may clear bits of it.
    int const fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC),
                          private_mode);
    // Sets the mode whatever the umask is and also on a file left from an earlier run, because the
    // document carries the PPP passwords, which are merely base64 encoded.
    if (fd >= 0)
        ::fchmod(fd, private_mode);
    return fd;
}

// Equal when every pair of reads has the same length and bytes up to the
// end of both.
bool same_files(int a, int b) {
    // Both sides ask for the same piece size, so the reads stay in step: two 130-byte files
    // compare as 64, 64, 2 and then 0 bytes, while a 100-byte file against a 128-byte one stops at
    // the second pair, 36 against 64.
    char x[piece], y[piece];
    for (;;) {
        ssize_t const n = read_some(a, x, sizeof x);
        ssize_t const m = read_some(b, y, sizeof y);
        // The error tests come first, so a negative count never reaches memcmp as a huge length.
        if (n < 0 || m < 0 || n != m || std::memcmp(x, y, static_cast<std::size_t>(n)) != 0)
            return false;
        if (n == 0)
            return true;
    }
}

// Appends to out without clearing it; after a failure out may hold part of the file.
bool read_all(int fd, std::string& out) {
    char buffer[piece];
    for (;;) {
        ssize_t const n = read_some(fd, buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

// The text must end in a NUL, since its length comes from strlen. The state carries leftover bits
// from the block call to the end call, which writes the tail, so the calls must stay in this
// order.
void base64_encode(std::string& out, char const* text) {
    base64_encodestate state;
    base64_init_encodestate(&state);
    base64_encode_block(text, static_cast<int>(std::strlen(text)), out, &state);
    base64_encode_blockend(out, &state);
}

// ---------------------------------------------------------------- a connection's part

void connection::build_config(fdostream& out, config_groups group) {
    if (!data_.enabled)
        return;
    auto const& d = data_;
    // The one-based number ties the elements together: index 0 gives td1, which vccId1 names as
    // its tdId, and the wan entry names vccId 1.
    int const k = index_ + 1;
    // Part of the service element names: vpi 0 and vci 35 give "0_35", hence "wan_0_0_35". Opening
    // and closing tags must use the same string.
    std::string const path = std::to_string(d.vpi) + "_" + std::to_string(d.vci);
    switch (group) {
    case traffic_descriptor:
        // The comparisons depend on the numeric order of the categories. A rate that does not
        // apply is written as 0 whatever is stored: ubr has no PCR, and cbr has neither SCR nor
        // MBS.
        out << "<td" << k << " cat=\"" << category_name(d.category) << "\" PCR=\""
            << (d.category > ubr ? d.pcr : 0) << "\" SCR=\"" << (d.category > cbr ? d.scr : 0)
            << "\" MBS=\"" << (d.category > cbr ? d.mbs : 0) << "\"/>\n";
        return;
    case virtual_circuit: {
        char const* encap = d.encapsulation == 0 ? "llc"
                            : d.type == pppoa || d.type == ipoa ? "vcMuxRouted"
                                                                : "vcMuxBr8023";
        out << "<vccId" << k << " portId=\"0\" vpi=\"" << d.vpi << "\" vci=\"" << d.vci
            << "\" tdId=\"" << k << "\" aalType=\"AAL5\" adminStatus=\"up\" encap=\"" << encap
            << "\" qos=\"disable\" instanceId=\"" << k << "\"/>\n";
        return;
    }
    case service_and_wan: break;
    }
    bool const ppp = d.type == pppoa || d.type == pppoe;
    if (ppp) {
        static char const* const auth_names[] = {"auto", "PAP", "CHAP", "MSCHAP"};
        // The range test also guards the array index: a value outside 1 to 3 becomes "auto".
        char const* auth = d.authentication >= 1 && d.authentication <= 3
                               ? auth_names[d.authentication]
                               : auth_names[0];
        std::string password;
        // The base64 alphabet has none of the characters XML reserves, so the password goes out as
        // it is, while user and service names pass through xml_attribute.
        base64_encode(password, d.ppp_password.peek());
        out << "<pppsrv_0_" << path << ">\n"
            << "<ppp_conId1 userName=\"" << xml_attribute(d.ppp_user.peek()) << "\" password=\""
            << password << "\" serviceName=\"" << xml_attribute(d.ppp_service.peek())
            << "\" idleTimeout=\"0\" autoConn=\"1\" pppUnnumbered=\"0\" ipExt=\"disable\" auth=\""
            << auth
            << "\" useStaticIpAddr=\"0\" localIpAddr=\"255.255.255.255\" Debug=\""
            << on_off(manager_.get_data().ppp_debug)
            << "\" pppAuthErrorRetry=\"enable\" pppToBridge=\"disable\" />\n"
            << "</pppsrv_0_" << path << ">\n";
    }
    if (d.type == ipoa)
        out << "<ipsrv_0_" << path << ">\n"
            << "<dhcpc_conId1 state=\"disable\" wanAddress=\"" << d.mer_address.get_address_str()
            << "\" wanMask=\"" << d.mer_netmask.get_address_str() << "\" />\n"
            << "</ipsrv_0_" << path << ">\n";
    // A mer connection is also written as BRIDGE; the "M" after its name below tells it apart.
    char const* protocol = d.type == pppoa   ? "PPPOA"
                           : d.type == pppoe ? "PPPOE"
                           : d.type == ipoa  ? "IPOA"
                                             : "BRIDGE";
    out << "<wan_0_" << path << ">\n"
        << "<entry1 vccId=\"" << k << "\" vlanMuxId=\"-1\" conId=\"1\" name=\"conn" << index_
        << (d.type == mer ? "M" : "") << "\" protocol=\"" << protocol << "\" encap=\""
        << (d.encapsulation == 0 ? "LLC" : "VCMUX")
        << "\" firewall=\"disable\" nat=\"disable\" fullcone=\"disable\" igmp=\"disable\" "
           "vlanId=\"-1\" service=\"enable\" instanceId=\""
        << k << "\"/>\n"
        << "</wan_0_" << path << ">\n";
    // The two tests here complete the pair, so a connection has one pppsrv and one ipsrv element,
    // full or empty: PPP types fill the first, ipoa the second, and other types neither.
    if (!ppp)
        out << "<pppsrv_0_" << path << "/>\n";
    if (d.type != ipoa)
        out << "<ipsrv_0_" << path << "/>\n";
}

// ---------------------------------------------------------------- the document

bool manager::build_config() {
    // Held for the whole build, so the settings and the list of connections come from one moment.
    lum::os::mutex_guard g(lock_);
    int const fd = open_output(built_path, false);
    if (fd < 0)
        return false;
    int const base = ::open(base_path, O_RDONLY | O_CLOEXEC);
    // The stream does not exist yet, so the output descriptor is closed by hand here.
    if (base < 0) {
        ::close(fd);
        return false;
    }
    fdostream out(fd);
    char buffer[piece];
    for (ssize_t n; (n = read_some(base, buffer, sizeof buffer)) > 0;)
        out.write(buffer, n);
    ::close(base);

    out << "<ADSL>\n<settings";
    // Each known modulation is written, on or off: a mask of 5 enables names 0 and 2 and disables
    // the rest.
    for (int bit = 0; bit < modulation_count; ++bit)
        out << ' ' << mod_names[bit] << "=\"" << on_off(line_.modulation_mask & (1u << bit))
            << '"';
    out << " pair=\"inner\" bitswap=\"" << on_off(line_.bitswap) << "\" SRA=\""
        << on_off(line_.sra) << "\"/>\n</ADSL>\n"
        << "<DevareCfg>\n<pppMTU MTU=\"" << line_.ppp_mtu << "\" ethwanMTU=\"" << line_.wan_mtu
        << "\" />\n</DevareCfg>\n<AtmCfgTd>\n";
    // The list is walked three times because the document keeps all descriptors together, then all
    // circuits, then the services.
    for (auto& c : connections_)
        c->build_config(out, traffic_descriptor);
    out << "</AtmCfgTd>\n<AtmCfgVcc>\n"
           "<vccId9999 portId=\"0\" vpi=\"0\" vci=\"65534\" tdId=\"0\" aalType=\"AAL2\" "
           "adminStatus=\"down\" encap=\"unknown\" qos=\"disable\" instanceId=\"1509949443\"/>\n";
    for (auto& c : connections_)
        c->build_config(out, virtual_circuit);
    out << "</AtmCfgVcc>\n";
    for (auto& c : connections_)
        c->build_config(out, service_and_wan);
    // Nothing here opens this element; its opening tag has to come from the base file copied
    // above.
    out << "</psitree>";
    // Closed before returning because config_compare opens the file again by its path.
    out.close();
    return true;
}

// Starts a write only when the built document differs from the one last read from the module. Each
// other way out sets operation_ to no_operation, so the operation doesn't stay pending.
void manager::config_compare() {
    if (!build_config()) {
        std::cout << "DSL: can't create configuration file." << std::endl;
        operation_ = no_operation;
        return;
    }
    int const now = ::open(current_path, O_RDONLY | O_CLOEXEC);
    if (now < 0) {
        operation_ = no_operation;   // the next poll asks again
        return;
    }
    int const built = ::open(built_path, O_RDONLY | O_CLOEXEC);
    if (built < 0) {
        std::cout << "DSL: can't open configuration file." << std::endl;
        operation_ = no_operation;
        ::close(now);
        return;
    }
    bool const equal = same_files(now, built);
    std::string document;
    // The compare has moved the offset of the built file, so it must be rewound or the document
    // would lack its start. An equal pair skips the reading altogether.
    bool const read = !equal && ::lseek(built, 0, SEEK_SET) == 0 && read_all(built, document);
    ::close(now);
    ::close(built);
    if (equal || !read) {
        operation_ = no_operation;
        return;
    }
    // Arms process_config_write_line, which ignores lines unless this is 0.
    line_count_ = 0;
    started(parser_.cmd_write_config(document), config_write);
}

void manager::process_config_read(std::string& payload) {
    // A document may come in several frames: the first of a read
    // truncates, the others append.
    bool const first = line_count_ == 0;
    // Marks the read as begun; the count must be 0 again before another read, or its first frame
    // would be appended to the old document.
    line_count_ = 1;
    int const fd = open_output(current_path, !first);
    if (fd < 0)
        return;
    fdostream out(fd);
    out << payload;
    out.close();
}

// Acts on the first line containing "written" after config_compare has started a write; other
// lines are ignored.
void manager::process_config_write_line(std::string& line) {
    if (line_count_ != 0 || line.find(written_line) == std::string::npos)
        return;
    std::cout << "DSL: applying module configuration" << std::endl;
    {
        // The inner scope releases the lock before dsl_down is called.
        lum::os::mutex_guard g(lock_);
        line_.module_state = applying_config;
    }
    dsl_down();
    // A further "written" line of the same write now does nothing, so the line is taken down once.
    line_count_ = 1;
}

}  // namespace qv::zel::dsl
