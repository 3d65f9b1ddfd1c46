// The "cert" page group called as a page calls it, over stores imported
// from PKCS#12 files that openssl made: the counts and the list, each
// store's issuer, subject and dates as openssl prints them, the edit of
// renewal days and debug (in the store's settings file), delete, the
// SCEP items handed on, and the answers for a guest and for missing
// arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "daemon/own_service.h"
#include "qv/zel/Certificates/Manager.h"
#include "qv/zel/arena.h"
#include "qv/zel/web/cert_page.h"
#include "qv/zel/web/service.h"
#include "vpn/cert_support.h"
#include "web/ui/handler_steps.h"

namespace {

using lum::test::get_call;
using lum::test::handler_step;
using lum::test::set_call;
namespace certs = lum::test::certs;
namespace web = qv::zel::web;

constexpr char const* password = "page-pw";

void run(qv::zel::arena& a, std::vector<handler_step> const& steps) {
    lum::test::run_handler_steps(
        "cert",
        [&](lum::web::request& r, int argc, char const** argv) {
            return web::cert_get_handler(a, r, argc, argv);
        },
        [&](lum::web::request& r, int argc, char const** argv) {
            return web::cert_set_handler(a, r, argc, argv);
        },
        steps);
}

lum::test::own_service_options in_utc() {
    lum::test::own_service_options o;
    o.before = [] {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    };
    return o;
}

// The certificate "name" (CN as given) under the test CA, imported as a
// PKCS#12 file with the password; its index.
int import(qv::zel::arena& a, std::string const& name, std::string const& common_name) {
    certs::make_cert(name, "/C=GB/O=Page Test/CN=" + common_name, "page-ca");
    certs::make_p12(name, name, "page-ca", password);
    certs::sh("mkdir -p /tmp/ipsec /etc/config/cacerts && cp " + certs::work_dir() + "/" + name +
              ".p12 /tmp/ipsec/client.p12");
    return a.certificates.ImportCertificate(
        qv::zel::Certificates::CertificateImportType::P12, password);
}

// What openssl prints for the certificate: "issuer" or "subject".
std::string openssl_name(std::string const& cert, char const* which) {
    std::string const line = certs::trimmed_output("openssl x509 -noout -" + std::string(which) +
                                                   " -in " + certs::work_dir() + "/" + cert + ".crt");
    return line.substr(line.find('=') + 1);
}

// ctime's text of the certificate's date, without its line end.
std::string ctime_of(std::string const& cert, char const* which) {
    std::time_t const t = static_cast<std::time_t>(certs::date_of(cert, which));
    std::string text = std::ctime(&t);
    text.pop_back();
    return text;
}

// As a page's text answer writes it.
std::string escaped(std::string const& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c; break;
        }
    }
    return out;
}

TEST(CertPage, TheStores) {
    lum::test::with_own_service(in_utc(), [](qv::zel::service& s) {
        s.read_config();
        qv::zel::arena& a = s.get_arena();
        run(a, {
            {__LINE__, get_call, {"MaxCerts"}, "4"},
            {__LINE__, get_call, {"free"}, "4"},
            {__LINE__, get_call, {"valid-count"}, "0"},
            {__LINE__, get_call, {"enum"}, ""},
            {__LINE__, get_call, {"issuer", "0"}, "-10"},
        });
        certs::make_ca("page-ca", "/C=GB/O=Page Test/CN=page-root");
        ASSERT_EQ(import(a, "unit-a", "unit-a"), 0);
        ASSERT_EQ(import(a, "unit-b", "unit <b>"), 1);
        run(a, {
            {__LINE__, get_call, {"free"}, "2"},
            {__LINE__, get_call, {"valid-count"}, "2"},
            {__LINE__, get_call, {"enum"}, "unit-a:unit-a,unit &lt;b&gt;:unit &lt;b&gt;"},
            {__LINE__, get_call, {"valid", "1"}, "1"},
            {__LINE__, get_call, {"common", "1"}, "unit &lt;b&gt;"},
            {__LINE__, get_call, {"issuer", "0"}, openssl_name("unit-a", "issuer")},
            {__LINE__, get_call, {"subject", "1"}, escaped(openssl_name("unit-b", "subject"))},
            {__LINE__, get_call, {"start", "0"}, ctime_of("unit-a", "startdate")},
            {__LINE__, get_call, {"end", "0"}, ctime_of("unit-a", "enddate")},
            {__LINE__, get_call, {"scep-uri", "0"}, ""},
            {__LINE__, get_call, {"renew-days", "0"}, "0"},
            {__LINE__, get_call, {"debug", "0"}, "0"},
            {__LINE__, set_call, {"edit", "0", "30", "1"}, "0"},
            {__LINE__, get_call, {"renew-days", "0"}, "30"},
            {__LINE__, get_call, {"debug", "0"}, "1"},
            {__LINE__, get_call, {"renew-days", "1"}, "0"},
            {__LINE__, set_call, {"edit", "3", "30", "1"}, "-10"},
            {__LINE__, set_call, {"edit", "0", "30"}, "-122"},
            // indexes that name no store
            {__LINE__, get_call, {"issuer", "2"}, "-10"},
            {__LINE__, get_call, {"issuer", "4"}, "-10"},
            {__LINE__, get_call, {"issuer", "4294967300"}, "-10"},
            {__LINE__, get_call, {"colour", "0"}, "-10"},
            {__LINE__, get_call, {"issuer"}, "-122"},
            // the SCEP items take the arguments after "scep"
            {__LINE__, get_call, {"scep", "last-request-status"}, "0"},
            {__LINE__, get_call, {"scep", "last-request-message"}, ""},
            {__LINE__, get_call, {"scep", "whatever"}, "-333"},
            {__LINE__, set_call, {"scep", "cancel"}, "1"},
            {__LINE__, set_call, {"scep", "start", "http://ca/"}, "Bad parameter"},
            {__LINE__, set_call, {"scep", "whatever"}, "0"},
            {__LINE__, get_call, {"scep"}, "-122"},
            // delete frees the index; nothing where there is no store
            {__LINE__, set_call, {"delete", "0"}, "0"},
            {__LINE__, set_call, {"delete", "0"}, "0"},
            {__LINE__, set_call, {"delete", "9"}, "0"},
            {__LINE__, get_call, {"valid", "0"}, "-10"},
            {__LINE__, get_call, {"enum"}, "unit &lt;b&gt;:unit &lt;b&gt;"},
            {__LINE__, get_call, {"free"}, "3"},
            {__LINE__, set_call, {"delete"}, "-122"},
            {__LINE__, set_call, {"colour", "0"}, "-100"},
            {__LINE__, get_call, {}, "-122"},
        });
        EXPECT_FALSE(certs::exists("/etc/config/client.p12.0"));
        EXPECT_FALSE(certs::exists("/etc/config/client.auxData.0"));
        EXPECT_TRUE(certs::exists("/etc/config/client.p12.1"));
    });
}

TEST(CertPage, TheEditIsInTheSettingsFile) {
    lum::test::with_own_service([](qv::zel::service& s) {
        s.read_config();
        qv::zel::arena& a = s.get_arena();
        certs::make_ca("page-ca", "/C=GB/O=Page Test/CN=page-root");
        ASSERT_EQ(import(a, "unit-c", "unit-c"), 0);
        run(a, {{__LINE__, set_call, {"edit", "0", "45", "0"}, "0"}});
        std::string const settings = certs::trimmed_output("cat /etc/config/client.auxData.0");
        EXPECT_TRUE(certs::has(settings, "renewDaysBeforeExpiry 45\n")) << settings;
        EXPECT_TRUE(certs::has(settings, "debug 0")) << settings;
    });
}

TEST(CertPage, AGuestChangesNothing) {
    lum::test::with_own_service([](qv::zel::service& s) {
        s.read_config();
        qv::zel::arena& a = s.get_arena();
        certs::make_ca("page-ca", "/C=GB/O=Page Test/CN=page-root");
        ASSERT_EQ(import(a, "unit-d", "unit-d"), 0);
        auto& w = s.get_web();
        auto handler = [&](lum::web::request& r, int argc, char const** argv) {
            return w.zel_set_handler(r, argc, argv);
        };
        lum::test::run_handler_steps("cert", handler, handler, {
            {__LINE__, set_call, {"delete", "0"}, "Access denied"},
            {__LINE__, set_call, {"edit", "0", "9", "1"}, "Access denied"},
        }, "r--");
        EXPECT_EQ(a.certificates.Count(), 1u);
        EXPECT_TRUE(certs::has(certs::trimmed_output("cat /etc/config/client.auxData.0"),
                               "renewDaysBeforeExpiry 0"));
    });
}

}  // namespace
