// The application's web back end: owns the web server, attaches the
// access limits, starts the server and registers the pages' functions:
// "zelGet" and "zelSet" (every page group, dispatched by name in the
// order of the group table, groups.h), the upgrade page's "upgrade", and
// the CGIs "upload" (firmware), "restore" (configuration), "certs" (a
// PKCS#12 certificate) and "syslog.txt", and the serial pages' "serCtlGet"
// and "serCtlSet".  Everything it registers runs on the web thread "webs".
//
// A page group is added to the table in groups.cpp at its place, its
// items answered from one table (qv/zel/web/item_table.h); a component
// with page functions of its own registers them on get_server() after
// start (lum::web::asp<T>, lum::web::cgi<T>).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "lum/acl/acl.h"
#include "lum/web/asp.h"
#include "lum/web/cgi.h"
#include "lum/web/commands.h"
#include "lum/web/server.h"
#include "lum/web/uploader.h"
#include "lum/web/url.h"
#include "qv/zel/upgrader/service.h"
#include "qv/zel/web/diagnostic_run.h"

namespace qv::zel {
class arena;
}

namespace lum::web::serial {
class controller;
}

namespace qv::zel::web {

// The one access list of every limit of the web interface: group 0 and
// 201 read, write and execute, group 200 (guests) read only.
extern lum::acl::acl default_acl;

// The files and settings of start (tests use their own).
struct start_settings {
    int port = 80;
    int retries = 2;
    char const* certificate = "/etc/webserver.crt";
    char const* key = "/etc/webserver.key";
    char const* ca_file = "/etc/webserver.ca";
    char const* ca_dir = "/etc";
    bool https = true;
};

class service {
public:
    service(arena& a, char const* web_root);
    virtual ~service();
    service(service const&) = delete;
    service& operator=(service const&) = delete;

    // Attaches the limits, starts the server and registers the pages'
    // functions.  A server that cannot start is reported ("web server
    // error: ...") and leaves a web interface without them.
    void start(start_settings const& settings = {});
    bool started() const { return started_; }

    arena& get_arena() { return arena_; }
    lum::web::server& get_server() { return server_; }
    upgrader::service& get_upgrader() { return upgrader_; }

    // ASP functions.
    bool zel_get_handler(lum::web::request& r, int argc, char const** argv);
    bool zel_set_handler(lum::web::request& r, int argc, char const** argv);
    bool upgrade_handler(lum::web::request& r, int argc, char const** argv);
    // The system pages (internal_page.cpp).
    bool internal_get_handler(lum::web::request& r, int argc, char const** argv);
    bool internal_set_handler(lum::web::request& r, int argc, char const** argv);
    // Exports the configuration into the web root for its download;
    // writers only.
    bool backup_handler(lum::web::request& r, int argc, char const** argv);
    bool alarms_get_handler(lum::web::request& r, int argc, char const** argv);
    // This firmware has no cellular modem manager: both answer "0".
    bool wls_3g_get_handler(lum::web::request& r, int argc, char const** argv);
    bool wls_3g_set_handler(lum::web::request& r, int argc, char const** argv);
    // CGIs.
    bool logger_handler(lum::web::request& r, char const* path, int argc, char const** argv,
                        int envc, char const** envp);
    bool upload_handler(lum::web::request& r, char const* path, int argc, char const** argv,
                        int envc, char const** envp);
    bool restore_handler(lum::web::request& r, char const* path, int argc, char const** argv,
                         int envc, char const** envp);
    // A PKCS#12 file, with its password in the field "certpass", for the
    // certificate stores.
    bool certs_handler(lum::web::request& r, char const* path, int argc, char const** argv,
                       int envc, char const** envp);
    // An exported SSL VPN client profile: a new certificate store and the
    // SSL VPN's settings.
    bool astaro_handler(lum::web::request& r, char const* path, int argc, char const** argv,
                        int envc, char const** envp);
    // A DSL module image for the DSL manager (units that have one).
    bool dsl_upload_handler(lum::web::request& r, char const* path, int argc, char const** argv,
                            int envc, char const** envp);

    // Tests: the seconds since start-up that "uptime" shows (null: the
    // system's).
    void set_uptime_clock(std::function<unsigned long()> clock) { uptime_clock_ = std::move(clock); }
    std::function<unsigned long()> const& uptime_clock() const { return uptime_clock_; }

    // The stream limit of "/cgi/upload": the firmware partition and the
    // image header, with room for the form around the file.
    static std::size_t upload_body_limit(std::uint64_t partition_size);

private:
    // Refuses a backup file at the web root to users without the write
    // right; the static pages serve it to the others.
    class backup_guard : public lum::web::url_base {
    public:
        using url_base::url_base;
        int dispatch(lum::web::request& r, char const* url_prefix, char const* web_dir,
                     char const* url, char const* path, char const* query) override;
    };
    // A name with ".ccd" first found at its end.
    static bool is_backup_name(std::string const& name);
    std::string backup_path(std::string const& name) const;

    struct upload_rules;
    bool product_query(lum::web::request& r, char const* item);
    // Takes the one uploaded file of the request and hands it to act (with
    // the form's other fields when act takes them), which answers the page
    // to go to or throws lum::web::error.
    template <typename Act>
    bool take_upload(lum::web::request& r, char const* body_file, int envc, char const** envp,
                     upload_rules const& rules, Act act);

    arena& arena_;
    std::string web_root_;
    lum::web::server server_;
    lum::web::commands commands_;
    upgrader::service upgrader_;
    diagnostic_run diagnostics_;   // the system page's ping or traceroute
    std::function<unsigned long()> uptime_clock_;
    std::atomic<bool> started_{false};   // set on the start-up thread
    std::unique_ptr<lum::web::asp<service>> zel_set_;
    std::unique_ptr<lum::web::asp<service>> zel_get_;
    std::unique_ptr<lum::web::asp<service>> upgrade_;
    std::unique_ptr<lum::web::cgi<service>> upload_;
    std::unique_ptr<lum::web::cgi<service>> restore_;
    std::unique_ptr<lum::web::cgi<service>> certs_;
    std::unique_ptr<lum::web::cgi<service>> dsl_upload_;
    std::unique_ptr<lum::web::cgi<service>> astaro_;
    std::unique_ptr<lum::web::cgi<service>> syslog_;
    // "serCtlGet" and "serCtlSet" on the serial service's controller.
    std::unique_ptr<lum::web::serial::controller> serial_pages_;
    std::unique_ptr<backup_guard> backup_guard_;
};

}  // namespace qv::zel::web
