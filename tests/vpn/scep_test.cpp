// SCEP enrolments and renewals against the sscep stand-in and a test CA
// made with openssl: the web handlers, the request the worker builds
// (read back with openssl req), the download's sorting, the progress and
// results, cancellation, renewals in place and the locks.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "daemon/own_service.h"
#include "lum/os/delay.h"
#include "qv/zel/Certificates/Manager.h"
#include "qv/zel/arena.h"
#include "qv/zel/process.h"
#include "qv/zel/processes.h"
#include "qv/zel/scep/AlternateNameType.h"
#include "qv/zel/scep/SCEPManager.h"
#include "qv/zel/scep/SCEPRequest.h"
#include "qv/zel/scep/WebHandlers.h"
#include "qv/zel/service.h"
#include "vpn/cert_support.h"
#include "webs/ej.h"
#include "webs/webs.h"

namespace lum::test::certs {
namespace {

using namespace qv::zel::scep;
using qv::zel::Certificates::Manager;

constexpr char const* scep_dir = "/etc/sim/scep";
// The limit for a wait on a worker or a client, not a pause: at the worker's look_pause_us of 20
// ms it leaves room for some 3000 looks, so a loaded machine does not fail a scenario.
constexpr int long_wait_ms = 60000;

// One page's request, as the certificate page group will make it.
class page {
public:
    // The order counts: bopen() sets up the allocator that the web server's other calls draw from,
    // then the symbol tables are opened, then the request is made. The script engine comes last
    // because it works on the request's own variable table, wp_->vars, where AUTH_PERMS has just
    // been set.
    page() {
        bopen(nullptr, pool, B_USE_MALLOC);
        symSubOpen();
        wp_ = websAlloc(-1);
        websSetVar(wp_, "AUTH_PERMS", "rwx");
        eid_ = ejOpenEngine(wp_->vars, -1);
    }
    // Undoes the constructor backwards: the engine goes before the request whose variables it
    // uses, and the allocator is closed when nothing is left to free into it.
    ~page() {
        ejCloseEngine(eid_);
        websFree(wp_);
        symSubClose();
        bclose();
    }
    // A copy would hold the same request and engine, and its destructor would free both a second
    // time.
    page(page const&) = delete;
    page& operator=(page const&) = delete;

    // Runs one handler as a page's script would and gives back the text it left as the engine's
    // result. The handlers must return true even for a request they refuse; the refusal is in the
    // text, such as "Bad parameter".
    std::string call(bool get, std::vector<char const*> args, qv::zel::arena& a) {
        std::ostringstream out;
        lum::web::request r(out, wp_, eid_);
        // Set beforehand so that a handler that leaves no result shows up as "(none)". An empty
        // result has a meaning of its own here: it is the answer to a start that was taken.
        ejSetResult(eid_, "(none)");
        int const argc = static_cast<int>(args.size());
        EXPECT_TRUE(get ? WebGetHandler(r, argc, args.data(), a)
                        : WebSetHandler(r, argc, args.data(), a));
        return ejGetResult(eid_);
    }

private:
    static constexpr int pool = 65536;
    webs_t wp_ = nullptr;
    int eid_ = -1;
};

std::string w(std::string const& file) { return work_dir() + "/" + file; }

// The test CA: root (which signs the requests), an intermediate, RA
// certificates; "download" says what getca drops, in order.
void make_ca_files() {
    // Makes the files once per process. with_scep() calls this before it starts the service,
    // because a flag set inside a scenario's own process would be lost with it, and the next
    // scenario would make a new root.
    static bool made = false;
    if (made)
        return;
    made = true;
    make_ca("sroot", "/C=GB/O=SCEP Test/CN=scep-root");
    make_cert("sinter", "/C=GB/O=SCEP Test/CN=scep-intermediate", "sroot", rsa, 3000, true);
    make_cert("ra1", "/C=GB/O=SCEP Test/CN=ra-1", "sroot");
    make_cert("ra2", "/C=GB/O=SCEP Test/CN=ra-2", "sroot");
    make_cert("ra3", "/C=GB/O=SCEP Test/CN=ra-3", "sroot");
    make_ca("other", "/C=GB/O=Other/CN=other-root");
}

void scep_download(std::vector<std::string> const& certs, std::string const& mode = "ok") {
    make_ca_files();
    // Clearing the directory keeps one scenario's settings out of the next. Without it a download
    // of four certificates followed by one of a single certificate would leave 1.pem to 3.pem in
    // place, and an old start-delay would still slow the clients.
    sh(std::string("rm -rf ") + scep_dir + " && mkdir -p " + scep_dir + "/download");
    for (std::size_t i = 0; i < certs.size(); ++i)
        sh("cp " + w(certs[i] + ".crt") + " " + scep_dir + "/download/" + std::to_string(i) + ".pem");
    // The signing CA is sroot whatever the download list holds, so a scenario can hand out "other"
    // and still have a complete set of files.
    sh("cp " + w("sroot.crt") + " " + scep_dir + "/ca.crt && cp " + w("sroot.key") + " " +
       scep_dir + "/ca.key");
    write_file(std::string(scep_dir) + "/mode", mode + "\n");
    write_file(std::string(scep_dir) + "/poll-wait", "0.05\n");
}

std::string fingerprint_of(std::string const& cert, char const* digest = "-sha1") {
    std::string const line =
        trimmed_output("openssl x509 -noout -fingerprint " + std::string(digest) + " -in " + w(cert + ".crt"));
    // openssl prints a line such as "sha1 Fingerprint=AB:CD", of which the part after the first
    // '=' is wanted. Without a '=' find() gives npos, npos + 1 is 0, and the whole line comes
    // back, which then matches no fingerprint.
    return line.substr(line.find('=') + 1);
}

// The worker's pause between two looks at a running client.
constexpr unsigned long look_pause_us = 20000;

template <typename Scenario>
void with_scep(Scenario scenario) {
    // Done here, ahead of the service, so that the scenarios share one CA and the expected files
    // can be compared with what a scenario's process stored.
    make_ca_files();
    lum::test::own_service_options options;
    options.before = [] {
        // A scenario ends as soon as it has its answer, and its child with
        // it: a worker may not have removed its request's files yet.  The
        // next child's request may have another address, so another name.
        sh("rm -f /tmp/scep.*");
        // This and the next call shorten the pauses of the code under test. They belong in the
        // part that runs before the service, so that no worker starts with the long ones.
        qv::zel::set_kill_poll_interval(20000);
        SCEPRequest::SetSecondWaitForTests([] { lum::os::delay(look_pause_us); });
    };
    with_own_service(options, [&](qv::zel::service& s) {
        sh("mkdir -p /etc/config/cacerts");
        scenario(s.get_arena());
    });
}

// "start" with the table's 16 values.
struct enrolment {
    std::string url = "http://ca.example/cgi-bin/pkiclient.exe";
    // "1" goes with the SHA-1 digest that fingerprint_of() gives by default. A scenario that
    // leaves the fingerprint empty has to set "0", which turns the check off; with "1" and no
    // fingerprint the enrolment ends in "Bad server fingerprint".
    std::string fp_type = "1";
    std::string fingerprint;
    std::string challenge = "secret-1";
    std::string retry = "15";
    std::string c = "GB", st = "", l = "", o = "Test, Ltd", ou = "", cn = "unit-1";
    std::string alt_type = "2", alt_value = "unit-1.example";
    std::string ra = "0", renew = "30", debug = "1";

    // Gives 17 arguments: the word "start" and the 16 values in the order in which the handler
    // reads them. The pointers refer to this object's own strings, so they hold as long as it
    // lives and its fields are not changed.
    std::vector<char const*> args() const {
        return {"start", url.c_str(), fp_type.c_str(), fingerprint.c_str(), challenge.c_str(),
                retry.c_str(), c.c_str(), st.c_str(), l.c_str(), o.c_str(), ou.c_str(),
                cn.c_str(), alt_type.c_str(), alt_value.c_str(), ra.c_str(), renew.c_str(),
                debug.c_str()};
    }
};

// What the stand-ins recorded since `from` (a size of the record).
std::string recorded_since(std::size_t from) {
    std::string const log = read_file(sim_log_dir() + "/commands.log");
    // A record that has not grown gives an empty text. The comparison also keeps substr() from
    // throwing when the record is shorter than `from`.
    return from < log.size() ? log.substr(from) : std::string();
}

// To be taken before the action whose commands are wanted, as the record holds those of earlier
// scenarios too.
std::size_t record_size() { return read_file(sim_log_dir() + "/commands.log").size(); }

// Relies on the order of the status values: Succeeded and Failed both lie at or above Succeeded, a
// running request below it. A second start in the same scenario must have put the status back
// below that, or this would return at once on the result of the first.
bool settled(qv::zel::arena& a) {
    return eventually([&] { return a.scep.StatusLastRequest() >= SCEPStatus::Succeeded; },
                      long_wait_ms);
}

// The worker removes a web request's files after it has reported.
bool request_files_gone() {
    // grep ends with 1 when it finds nothing, which is the wanted state here; "|| true" lets the
    // command succeed in that case as well.
    return eventually([] { return trimmed_output("ls /tmp | grep scep.request || true").empty(); },
                      long_wait_ms);
}

// The rules the rows fix: an empty part of the subject is left out, except CN, which is written
// even when empty; an alternate name without a value or a type gives no text at all; a retry
// period below 15 becomes 15. A fingerprint loses its blanks and is split into pairs, so "ab12c"
// becomes "ab:12:c" with the odd digit alone, and its case is kept.
TEST(SCEPTexts, Builders) {
    EXPECT_EQ("C=GB\nO=Org\nCN=x\n", BuildSubject("GB", "", "", "Org", "", "x"));
    EXPECT_EQ("CN=\n", BuildSubject("", "", "", "", "", ""));
    EXPECT_EQ("subjectAltName=critical,IP:10.0.0.1",
              BuildAlternateNameString(AlternateNameType::IPAddress, "10.0.0.1"));
    EXPECT_EQ("subjectAltName=critical,DNS:a.b",
              BuildAlternateNameString(AlternateNameType::DNSName, "a.b"));
    EXPECT_EQ("", BuildAlternateNameString(AlternateNameType::IPAddress, ""));
    EXPECT_EQ("", BuildAlternateNameString(AlternateNameType::None, "a"));
    EXPECT_EQ(15u, ValidateRetryPeriod(0));
    EXPECT_EQ(15u, ValidateRetryPeriod(14));
    EXPECT_EQ(15u, ValidateRetryPeriod(15));
    EXPECT_EQ(600u, ValidateRetryPeriod(600));
    struct row {
        int line;
        char const* in;
        char const* out;
    } const rows[] = {
        {__LINE__, "ab12cd", "ab:12:cd"},
        {__LINE__, "ab 12\tcd", "ab:12:cd"},
        {__LINE__, "ab12c", "ab:12:c"},
        {__LINE__, "AB:12:CD", "AB:12:CD"},
        {__LINE__, " a b : c d ", "ab:cd"},
        {__LINE__, "", ""},
    };
    for (auto const& r : rows)
        EXPECT_EQ(r.out, NormaliseFingerprint(r.in)) << "row at line " << r.line;
}

// The digest's name is compared without regard to case, the fingerprint itself exactly and to the
// end of its line: AB:CD does not match AB:CD:EF. Lines after the first do not matter. The type
// None takes any fingerprint but still needs a line, so empty output fails even then.
TEST(SCEPTexts, FingerprintLine) {
    EXPECT_TRUE(FingerprintMatches("sha1 Fingerprint=AB:CD\n", FingerprintType::SHA1, "AB:CD"));
    EXPECT_TRUE(FingerprintMatches("SHA1 Fingerprint=AB:CD\n", FingerprintType::SHA1, "AB:CD"));
    EXPECT_FALSE(FingerprintMatches("sha1 Fingerprint=AB:CD\n", FingerprintType::SHA1, "ab:cd"));
    EXPECT_FALSE(FingerprintMatches("sha1 Fingerprint=AB:CD:EF\n", FingerprintType::SHA1, "AB:CD"));
    EXPECT_TRUE(FingerprintMatches("md5 Fingerprint=AB\nmore", FingerprintType::MD5, "AB"));
    EXPECT_FALSE(FingerprintMatches("sha1 Fingerprint=AB\n", FingerprintType::MD5, "AB"));
    EXPECT_TRUE(FingerprintMatches("sha1 Fingerprint=anything\n", FingerprintType::None, ""));
    EXPECT_FALSE(FingerprintMatches("", FingerprintType::None, ""));
}

// What openssl reads back from the request configuration: the subject
// with characters openssl would otherwise expand or cut, the SAN, the
// challenge password.
TEST(SCEPRequestFile, ReadBackByOpenssl) {
    sh("mkdir -p " + work_dir());
    std::string const key = w("csr.key"), csr = w("req.csr"), config = w("req.cnf");
    sh("openssl genrsa -out " + key + " 2048 2>/dev/null");
    SCEPRequestParameters p;
    p.subject = BuildSubject("GB", "", "", "Test, Ltd", "$HOME #1 \"q\"", "unit\\1");
    p.alternate_name = "subjectAltName=critical,DNS:unit.example";
    p.challenge_password = "pa$$ #word";
    write_file(config, RequestConfiguration(p));
    // req_alt_name is the section of the configuration that holds the alternate name. The two
    // names must agree: openssl refuses to make the request when the section it is told to use is
    // missing.
    ASSERT_EQ(0, sh("openssl req -sha256 -new -key " + key + " -out " + csr + " -config " +
                    config + " -reqexts req_alt_name"));
    std::string const text = command_output("openssl req -noout -text -in " + csr);
    // openssl prints '"' and '\\' escaped: the values came back unchanged
    EXPECT_TRUE(has(text, R"(Subject: C = GB, O = "Test, Ltd", OU = $HOME #1 \"q\", CN = unit\\1)"))
        << text;
    EXPECT_TRUE(has(text, "DNS:unit.example")) << text;
    EXPECT_TRUE(has(text, "challengePassword        :pa$$ #word")) << text;
    EXPECT_TRUE(has(text, "sha256WithRSAEncryption")) << text;
}

TEST(SCEPDownload, Sorting) {
    make_ca_files();
    // Certificates count as registration authority ones up to the first self-signed one, and as
    // the chain from there on. ra1, ra2, sroot, sinter gives 2 and 2; ra1, sinter has no
    // self-signed one, so both fall to the first group and the chain stays at 0, which is an
    // error.
    struct row {
        int line;
        std::vector<std::string> certs;
        bool ok;
        unsigned ra, chain;
        char const* error;
    } const rows[] = {
        {__LINE__, {"sroot"}, true, 0, 1, ""},
        {__LINE__, {"ra1", "ra2", "sroot", "sinter"}, true, 2, 2, ""},
        {__LINE__, {"ra1", "ra2", "ra3", "sroot"}, false, 3, 1,
         "Unexpected number of registation authority certificates"},
        {__LINE__, {"ra1", "sinter"}, false, 2, 0, "Unable to find a self signed certificate"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        SCEPRequestFileNameStore files(w("sort"));
        // The rows share one base name and the sorting is not told how many files there are.
        // Without this the last row, which writes ca-0 and ca-1, would still find sroot as ca-3
        // from the row before and would not fail as it must.
        sh("rm -f " + w("sort.ca-*"));
        for (std::size_t i = 0; i < r.certs.size(); ++i)
            sh("cp " + w(r.certs[i] + ".crt") + " " + files.SscepBaseCertPath(i));
        qv::zel::process process;
        char const* error = "";
        EXPECT_EQ(r.ok, FixCaCertificateFilenames(process, false, files, error));
        EXPECT_STREQ(r.error, error);
        EXPECT_EQ(r.ra, files.raCount);
        EXPECT_EQ(r.chain, files.caChainLength);
        // With no registration authority certificates both names must lead to the same file, so
        // that the client can be given the two in either case.
        if (r.ok && r.ra == 0) {
            EXPECT_EQ(files.RaCertificateSscepOutput0(), files.RaCertificateSscepOutput1());
        }
        if (r.ok && r.ra == 2) {
            EXPECT_EQ(files.SscepBaseCertPath(1), files.RaCertificateSscepOutput1());
            std::vector<std::string> chain;
            files.CaCertificateVector(chain);
            EXPECT_EQ((std::vector<std::string>{files.SscepBaseCertPath(2), files.SscepBaseCertPath(3)}),
                      chain);
        }
    }
}

TEST(SCEPWeb, StartRefusalsAndGets) {
    with_scep([](qv::zel::arena& a) {
        page p;
        EXPECT_EQ("0", p.call(true, {"last-request-status"}, a));
        EXPECT_EQ("", p.call(true, {"last-request-message"}, a));
        EXPECT_EQ("-333", p.call(true, {"other"}, a));
        EXPECT_EQ("0", p.call(false, {"other"}, a));
        // A cancel with nothing under way is answered with "1" like a real one, yet it must not
        // leave a result behind: the status read next is still 0, not Failed.
        EXPECT_EQ("1", p.call(false, {"cancel"}, a));
        EXPECT_EQ("0", p.call(true, {"last-request-status"}, a));
        enrolment bad_fp;
        bad_fp.fp_type = "3";
        enrolment bad_alt;
        bad_alt.alt_type = "7";
        // BuildSubject() puts each part on a line of its own, so this name would come out as
        // "CN=unit" and "CN=evil", a second part that the page's fields never named. Line breaks
        // are therefore refused before a subject is built.
        enrolment line_break;
        line_break.cn = "unit\nCN=evil";
        enrolment cr;
        cr.url = "http://x/\r";
        for (auto const* e : {&bad_fp, &bad_alt, &line_break, &cr})
            EXPECT_EQ("Bad parameter", p.call(false, e->args(), a));
        auto few = enrolment{}.args();
        few.resize(16);
        EXPECT_EQ("Bad parameter", p.call(false, few, a));
        // A refused start leaves no trace: the status is still that of a unit that never had a
        // request, and no request stands in the way of the next.
        EXPECT_EQ(0, a.scep.StatusLastRequest());
        EXPECT_FALSE(a.scep.OutstandingRequest());
    });
}

// Each progress text, then "Certificate Loaded" and a new store whose
// certificate the CA signed from the request the worker made.
TEST(SCEPEnrolment, WebEnrolmentMakesAStore) {
    with_scep([](qv::zel::arena& a) {
        scep_download({"ra1", "ra2", "sroot", "sinter"}, "pending 2");
        // what earlier scenarios' workers may have left when their process ended
        sh("rm -f /tmp/scep.request*");
        // Taken before the start, so that the log checked below, above all the absence of
        // SignCertFile, speaks of this enrolment alone.
        std::size_t const from = record_size();
        page p;
        enrolment e;
        e.fingerprint = fingerprint_of("sroot");
        e.ra = "1";
        std::vector<std::string> seen;
        EXPECT_EQ("", p.call(false, e.args(), a));
        // The first start returned as soon as it was taken, with the worker still running, and the
        // pending answers keep it busy. One request at a time is the rule, so the same call is now
        // turned down.
        EXPECT_EQ("Request already in progress", p.call(false, e.args(), a));
        ASSERT_TRUE(eventually([&] {
            // The text is read before the status and kept when it differs from the last one, so
            // `seen` is the run of progress texts. The last round may hold a text older than the
            // final status, which is why the result is read again afterwards.
            std::string const m = a.scep.MessageLastRequest();
            if (seen.empty() || seen.back() != m)
                seen.push_back(m);
            return a.scep.StatusLastRequest() >= SCEPStatus::Succeeded;
        }, long_wait_ms));
        EXPECT_EQ("2", p.call(true, {"last-request-status"}, a));
        EXPECT_EQ("Certificate Loaded", p.call(true, {"last-request-message"}, a));
        for (char const* text : {"Requesting the CA Certificate", "Building certificate request",
                                 "Requesting certificate"})
            EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), text)) << text;
        auto* store = a.certificates.Certificate(0);
        ASSERT_NE(nullptr, store);
        EXPECT_EQ("unit-1", store->name);
        EXPECT_EQ("C = GB, O = SCEP Test, CN = scep-root", store->issuer);
        EXPECT_EQ(e.url, store->scep_server_uri);
        EXPECT_EQ(30u, store->renew_days);
        EXPECT_EQ("subjectAltName=critical,DNS:unit-1.example", store->alternate_name);
        // the chain root first, then the intermediate
        EXPECT_EQ(read_file(w("sroot.crt")), read_file("/etc/config/ca.crt.0"));
        EXPECT_EQ(read_file(w("sinter.crt")), read_file("/etc/config/ca.crt.0.1"));
        EXPECT_EQ(0, sh("openssl verify -CAfile /etc/config/ca.crt.0 /etc/config/client.crt.0"));
        std::string const cert = command_output("openssl x509 -noout -text -in /etc/config/client.crt.0");
        EXPECT_TRUE(has(cert, "DNS:unit-1.example")) << cert;
        EXPECT_TRUE(has(cert, "Public-Key: (2048 bit)")) << cert;
        std::string const log = recorded_since(from);
        EXPECT_TRUE(has(log, "sscep config: CACertFile /tmp/scep.request")) << log;
        // The client's CA file must be the first certificate downloaded, ca-0 (here ra1), with the
        // line for the encryption certificate right behind it.
        EXPECT_TRUE(has(log, ".ca-0\nsscep config: EncCertFile /tmp/scep.request")) << log;
        EXPECT_TRUE(has(log, "sscep pending 1")) << log;
        // A first enrolment has no earlier certificate to sign with. The renewal scenario below
        // expects this setting, with the store's own certificate and key.
        EXPECT_FALSE(has(log, "SignCertFile")) << log;
        // the request's files are gone
        EXPECT_TRUE(request_files_gone()) << trimmed_output("ls /tmp");
    });
}

TEST(SCEPEnrolment, Failures) {
    // The rows fail at ever later steps. The first two stop at the fingerprint, and the first of
    // them shows that an empty one counts as a mismatch, not as "do not check". The others turn
    // the check off with "0" to get on to the sorting and then to the client's refusal.
    struct row {
        int line;
        std::vector<std::string> download;
        char const* mode;
        char const* fp_type;
        std::string fingerprint;
        char const* message;
    } const rows[] = {
        {__LINE__, {"other"}, "ok", "1", "", "Bad server fingerprint"},
        {__LINE__, {"sroot"}, "ok", "2", "00:11", "Bad server fingerprint"},
        {__LINE__, {"ra1", "ra2", "ra3", "sroot"}, "ok", "0", "",
         "Unexpected number of registation authority certificates"},
        {__LINE__, {"sroot"}, "refuse", "0", "", "Failed to receive the new certificate"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        // Each row has a service of its own, so neither the status nor the count of stores can
        // come from the row before.
        with_scep([&](qv::zel::arena& a) {
            scep_download(r.download, r.mode);
            page p;
            enrolment e;
            e.fp_type = r.fp_type;
            e.fingerprint = r.fingerprint;
            EXPECT_EQ("", p.call(false, e.args(), a));
            ASSERT_TRUE(settled(a));
            EXPECT_EQ(SCEPStatus::Failed, a.scep.StatusLastRequest());
            EXPECT_EQ(r.message, a.scep.MessageLastRequest());
            EXPECT_EQ(0u, a.certificates.Count());
        });
    }
}

TEST(SCEPEnrolment, NoSpaceForTheResult) {
    with_scep([](qv::zel::arena& a) {
        scep_download({"sroot"});
        char const* error = "";
        // ImportCertificate() gives the index of the store it filled, so the loop also checks that
        // they fill in order from 0. The start is still taken with all of them full; the lack of
        // space is reported as the result of the request.
        for (int i = 0; i < Manager::MAX_CERTIFICATES; ++i)
            ASSERT_EQ(i, a.certificates.ImportCertificate({w("sroot.crt")}, w("ra1.key"),
                                                          w("ra1.crt"), "", {}, error));
        page p;
        enrolment e;
        e.fp_type = "0";
        EXPECT_EQ("", p.call(false, e.args(), a));
        ASSERT_TRUE(settled(a));
        EXPECT_EQ(SCEPStatus::Failed, a.scep.StatusLastRequest());
        EXPECT_EQ("No space to save the certificate", a.scep.MessageLastRequest());
    });
}

// Clients still in their wrapper (as on a loaded machine) at the worker's
// first looks: it waits for them by pid, and the enrolment completes.
TEST(SCEPEnrolment, ClientsSlowToStart) {
    with_scep([](qv::zel::arena& a) {
        scep_download({"sroot"});
        // Written after scep_download(), which would remove it. Half a second is about 25 of the
        // worker's looks at 20 ms each, so the first ones surely come before the client itself
        // runs.
        write_file(std::string(scep_dir) + "/start-delay", "0.5\n");
        page p;
        enrolment e;
        e.fp_type = "0";
        EXPECT_EQ("", p.call(false, e.args(), a));
        ASSERT_TRUE(settled(a));
        EXPECT_EQ("Certificate Loaded", a.scep.MessageLastRequest());
        EXPECT_EQ(1u, a.certificates.Count());
        EXPECT_TRUE(request_files_gone()) << trimmed_output("ls /tmp");
    });
}

TEST(SCEPEnrolment, CancelWhilePending) {
    with_scep([](qv::zel::arena& a) {
        scep_download({"sroot"}, "hang");
        page p;
        enrolment e;
        e.fp_type = "0";
        EXPECT_EQ("", p.call(false, e.args(), a));
        // Waits for the enrolling client, so that the cancel meets a running process and not the
        // download before it.
        ASSERT_TRUE(eventually([] { return qv::zel::check_process("sscep enroll") != 0; },
                               long_wait_ms));
        EXPECT_EQ("1", p.call(false, {"cancel"}, a));
        // Read without waiting: the cancel itself sets the result before it returns. The client
        // may take a little longer to go, so its end is waited for below.
        EXPECT_EQ(SCEPStatus::Failed, a.scep.StatusLastRequest());
        EXPECT_EQ("Request cancelled", a.scep.MessageLastRequest());
        EXPECT_TRUE(eventually([] { return qv::zel::check_process("sscep enroll") == 0; },
                               long_wait_ms));
        // a new start is taken at once; the cancelled one reports nothing
        scep_download({"sroot"});
        EXPECT_EQ("", p.call(false, e.args(), a));
        ASSERT_TRUE(settled(a));
        EXPECT_EQ("Certificate Loaded", a.scep.MessageLastRequest());
        // One store, not two: had the cancelled request gone on, it would have added its own or
        // put its message in place of this one.
        EXPECT_EQ(1u, a.certificates.Count());
    });
}

// A store enrolled with SCEP settings, from a certificate the test CA signed.
int enrolled_store(qv::zel::arena& a, unsigned renew_days) {
    // Imports the certificate with its SCEP settings and gives the index of the store, which the
    // callers expect to be 0. With 30 as renew_days the certificate is already due, so RenewNow()
    // is true without changing the clock.
    make_cert("old", "/C=GB/O=Test, Ltd/CN=unit-9", "sroot", rsa, 10);
    SCEPRequestParameters settings;
    settings.server_uri = "http://ca.example/scep";
    settings.renew_days = renew_days;
    settings.debug = true;
    char const* error = "";
    return a.certificates.ImportCertificate({w("sroot.crt")}, w("old.key"), w("old.crt"), "",
                                            settings, error);
}

TEST(SCEPRenewal, ReplacesTheStoreInPlace) {
    with_scep([](qv::zel::arena& a) {
        scep_download({"sroot"});
        ASSERT_EQ(0, enrolled_store(a, 30));
        std::size_t const from = record_size();
        auto* store = a.certificates.Certificate(0);
        // Copied, because the renewal writes the new certificate's data into the same store
        // object; read later, the field would be compared with itself.
        std::time_t const old_end = store->not_after;
        ASSERT_TRUE(store->RenewNow());
        a.certificates.Check();   // the first check looks at once
        EXPECT_TRUE(a.scep.OutstandingRenewal(store));
        EXPECT_FALSE(a.scep.CertificateRenewal(store));   // already in progress
        ASSERT_TRUE(eventually([&] { return !a.scep.OutstandingRenewal(store); }, long_wait_ms));
        EXPECT_EQ(store, a.certificates.Certificate(0));
        EXPECT_EQ("unit-9", store->name);
        EXPECT_GT(store->not_after, old_end);
        EXPECT_EQ(0, sh("openssl verify -CAfile /etc/config/ca.crt.0 /etc/config/client.crt.0"));
        std::string const log = recorded_since(from);
        // A renewal proves who asks by signing with the certificate and key it is about to
        // replace, so both files must still be in place while the client runs.
        EXPECT_TRUE(has(log, "sscep config: SignCertFile /etc/config/client.crt.0\n"
                             "sscep config: SignKeyFile /etc/config/client.key.0\n"))
            << log;
        EXPECT_TRUE(has(service_output().text(), "has been renewed"));
        // within the hour nothing more is asked
        a.certificates.Check();
        EXPECT_FALSE(a.scep.OutstandingRenewal(store));
    });
}

TEST(SCEPRenewal, DeletingTheStoreCancelsIt) {
    with_scep([](qv::zel::arena& a) {
        scep_download({"sroot"}, "hang");
        ASSERT_EQ(0, enrolled_store(a, 30));
        auto* store = a.certificates.Certificate(0);
        // Started directly, not through Check(), and left hanging by the mode, so that the
        // deletion is certain to find the renewal under way.
        ASSERT_TRUE(a.scep.CertificateRenewal(store));
        ASSERT_TRUE(eventually([] { return qv::zel::check_process("sscep enroll") != 0; },
                               long_wait_ms));
        a.certificates.DeleteCertificate(0);
        EXPECT_FALSE(a.scep.OutstandingRenewal(store));
        EXPECT_TRUE(eventually([] { return qv::zel::check_process("sscep enroll") == 0; },
                               long_wait_ms));
        EXPECT_EQ(0u, a.certificates.Count());
        EXPECT_FALSE(exists("/etc/config/client.crt.0"));
        EXPECT_TRUE(has(service_output().text(), "SCEP: certificate renewal cancelled for subject"));
    });
}

// Renewal results and deletions on two threads, many rounds, the
// deletion at a different moment of the renewal each time: the two
// managers' locks are taken in one order, so every round ends.
TEST(SCEPLocks, ResultsAndDeletionsTogether) {
    with_scep([](qv::zel::arena& a) {
        scep_download({"sroot"});
        constexpr int rounds = 12;
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(0, enrolled_store(a, 30));
            auto* store = a.certificates.Certificate(0);
            ASSERT_TRUE(a.scep.CertificateRenewal(store));
            std::thread deleter([&] {
                // The deletion comes 0 to 1.1 seconds after the start, 100 ms later in each round,
                // and so falls on the download, the request, the result or the time after it.
                lum::os::delay(static_cast<unsigned long>(round) * 100000);
                a.certificates.DeleteCertificate(0);
            });
            // A deadlock between the two managers would show here as a join that does not return.
            // The next round's import at index 0 further needs the deletion to have freed the
            // store.
            deleter.join();
            EXPECT_FALSE(a.scep.OutstandingRenewal(store));
            // Holds whichever came first: a result that arrives around the deletion must not bring
            // the store back.
            EXPECT_EQ(nullptr, a.certificates.Certificate(0));
        }
        EXPECT_TRUE(eventually([] { return qv::zel::check_process("sscep") == 0; }, long_wait_ms));
    });
}

}  // namespace
}  // namespace lum::test::certs
