/*
 * Brings up the web server and answers what its pages ask or send. start() first attaches the
 * access limits and the change guard, then starts the server, then registers the handlers, and
 * calls serve() last. Page functions check the argument count and the access right, try their own
 * fixed words and otherwise hand the whole argument list to a page group found by name. The file
 * uploads share one routine, take_upload, which checks the request and passes the single file to
 * the handler's lambda; a lum::web::error thrown on that path becomes a redirect to the failure
 * page. Firmware takes two requests: "upload" leaves an image with upgrader_, and a later
 * "upgrade" call installs or deletes it.
 */
#include "qv/zel/web/service.h"

#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <type_traits>

#include "lum/os/delay.h"
#include "lum/snmp/config.h"
#include "lum/web/error.h"
#include "lum/web/forgery.h"
#include "lum/web/serial/controller.h"
#include "qv/zel/Astaro/import.h"
#include "qv/zel/Certificates/FileCopy.h"
#include "qv/zel/Certificates/Manager.h"
#include "qv/zel/arena.h"
#include "qv/zel/boot_env.h"
#include "qv/zel/dsl/manager.h"
#include "qv/zel/processes.h"
#include "qv/zel/root_services.h"
#include "qv/zel/serial/service.h"
#include "qv/zel/web/groups.h"
#include "qv/zel/web/page_input.h"

namespace qv::zel::web {

// Has no entries until start() adds the three groups. The limits attached there are given this
// same object, so a change to it concerns the whole web interface.
lum::acl::acl default_acl;

namespace {

using lum::web::request;

// The server's start.
constexpr int web_priority = 120;
constexpr int web_stack = 65536;            // bytes
constexpr int web_pool = 10240;             // bytes of the allocator's pool
constexpr char const* default_page = "/status/index.asp";
constexpr char const* cgi_path = "/cgi";
constexpr char const* cgi_temp_dir = "/tmp";
// Both stream paths are cgi_path plus the name the CGI is inserted under in start(), here "/cgi"
// and "upload". Change the three together, or the stream limit is registered for a path that the
// handler does not serve.
constexpr char const* upload_stream_path = "/cgi/upload";
constexpr char const* dsl_upload_stream_path = "/cgi/dslupload";
// A DSL module image: the module's flash, held twice in /tmp (the upload
// and its payload) while the module fetches it.
constexpr std::uint64_t dsl_image_limit = 8u << 20;
// A certificate or SSL VPN profile upload: its largest file, the staging
// directory's mode and the password's field.
constexpr int certificate_upload_limit = 20480;   // bytes
// Owner only, because the staged PKCS#12 file normally carries a private key. The same value goes
// to CopyFile for the staged file.
constexpr unsigned certificate_stage_mode = 0700;
constexpr char const* certificate_password_field = "certpass";

// Included pieces of pages, never pages of their own.
constexpr char const* hidden_includes[] = {"/header.asp", "/footer.asp", "/menu.asp",
                                           "/save-checks.asp", "/save-outcome.asp",
                                           "/list-actions.asp", "/list-buttons.asp"};
// Pages of the non-volatile log, shown only when the boot environment says.
constexpr char const* nv_log_pages[] = {"/config/nvlog.asp", "/logs/"};
constexpr char const* nv_show_variable = "nvshow";
// The DSL pages, only on units with the DSL module.
constexpr char const* dsl_pages[] = {"/config/dsl.asp", "/config/dsl-conn.asp",
                                     "/config/dsl-upgrade.asp"};
constexpr unsigned nv_show_size = 32;

// Permission bits in the Unix manner: 7 is 4+2+1 (read, write, execute) and 4 is read alone. A
// guest therefore passes the read check of zelGet but gets "Access denied" from zelSet.
constexpr int group_full = 7, group_guest = 4;
constexpr unsigned gid_root = 0, gid_guest = 200, gid_admin = 201;

constexpr char const* copyright_year = "2014";
constexpr char const* access_denied = "Access denied";
// Room in an upload body for the form around the file: boundaries, the
// parts' headers and the token field.
constexpr std::size_t upload_form_allowance = 16384;
// What "req-done-and-commit" leaves the browser before it saves.
constexpr unsigned long commit_pause_us = 1000000;

// Sent in this order by logger_handler. The rotated file holds the older messages, so the download
// reads from oldest to newest.
constexpr char const* syslog_files[] = {"/var/log/messages.0", "/var/log/messages"};
constexpr char const* rf_state_file = "/tmp/rf-upgrade-state";
constexpr char const* rf_programmer = "/bin/webstreamer";
constexpr std::size_t rf_read_size = 31;

// Answers 1 or 0 and returns true, so that a handler can end with "return flag(...)".
bool flag(request& r, bool value) {
    r.set_result(value ? 1 : 0);
    return true;
}

// True only when the variable is found and its whole text is a decimal 1. "1" and "01" pass; "1x"
// fails because end stops at the x, and a value without digits fails because end stays at its
// start. start() uses this once to set the page limits, while "nv-log-shown" works it out again on
// each request.
bool nv_log_shown() {
    char value[nv_show_size];
    if (uboot_env_lookup(nv_show_variable, value, sizeof value) != 0)
        return false;
    char* end = nullptr;
    long const n = std::strtol(value, &end, 10);
    return end != value && *end == '\0' && n == 1;
}

// The result of unlink is ignored on purpose: a handler may have removed its file before it threw,
// as certs_handler does when the import fails, and a second attempt then does no harm.
void delete_files(std::list<lum::web::upload_file_info> const& files) {
    for (auto const& f : files)
        ::unlink(f.path.c_str());
}

// The last value of the named field; empty when none.
std::string field_value(std::list<lum::web::upload_field> const& fields, char const* name) {
    // The loop runs to the end instead of stopping at a match, so with "a" followed by "b" under
    // the same name the answer is "b". The result is a copy, which the caller may overwrite
    // without touching the form's list.
    std::string value;
    for (auto const& f : fields)
        if (f.name == name)
            value = f.value;
    return value;
}

}  // namespace

// What differs between the uploads, apart from the work on the file itself. Each handler keeps one
// static constant set and passes it to take_upload. The flag "streamed" has to agree with start():
// it is true for the two CGIs whose paths are registered there as upload stream paths.
struct service::upload_rules {
    char const* console_prefix;   // of a failure's line
    char const* failure_page;
    bool streamed;                // its path is an upload stream path
};

// Keeps a reference to the arena, which must outlive the service. A null web_root becomes an empty
// string, since a std::string cannot be built from a null pointer.
service::service(arena& a, char const* web_root)
    : arena_(a), web_root_(web_root ? web_root : ""), upgrader_(a.factory, a.branding) {}

// Defined here because the header only declares the serial controller, and a unique_ptr needs the
// complete type to delete it. Members go in reverse order of declaration, so the handlers,
// declared after server_, are destroyed while the server they were built with still exists.
service::~service() = default;

// The limit covers the whole request body, not just the file. For the DSL image that is 8388608 +
// 16384 = 8404992 bytes, plus the upgrader's header size. Without the allowance, a file of the
// full permitted size would be cut off by the form around it.
std::size_t service::upload_body_limit(std::uint64_t partition_size) {
    return static_cast<std::size_t>(partition_size) + upgrader::header_size +
           upload_form_allowance;
}

// The order matters: limits and the change guard are in place before the server starts, so no page
// is reachable without them. The handlers are created only after a successful start.
void service::start(start_settings const& settings) {
    if (settings.https)
        server_.initialise_ssl_paths(settings.certificate, settings.key, 1, settings.ca_file,
                                     settings.ca_dir);

    using lum::acl::tag_group;
    // These entries must exist before the limits below can let anyone in. A user's group decides
    // between full rights and reading; other groups get no entry here.
    default_acl.create_entry(tag_group, gid_root, group_full);
    default_acl.create_entry(tag_group, gid_guest, group_guest);
    default_acl.create_entry(tag_group, gid_admin, group_full);
    server_.insert_access_limit("/", &default_acl, lum::web::access_basic);
    for (char const* page : hidden_includes)
        server_.insert_access_limit(page, &default_acl, lum::web::access_hidden);
    // Pages that do not apply to this unit are hidden at start-up, by product family, boot
    // environment and hardware. The choice is made once, so a later change of these conditions
    // does not move the limits.
    auto& brand = arena_.branding;
    if (brand.is_kestra_family())
        server_.insert_access_limit("/config/firewall-macfilter.asp", &default_acl,
                                    lum::web::access_hidden);
    if (brand.is_brevo_family())
        server_.insert_access_limit("/config/sys-power.asp", &default_acl,
                                    lum::web::access_hidden);
    if (!nv_log_shown())
        for (char const* page : nv_log_pages)
            server_.insert_access_limit(page, &default_acl, lum::web::access_hidden);
    if (!arena_.dsl)
        for (char const* page : dsl_pages)
            server_.insert_access_limit(page, &default_acl, lum::web::access_hidden);
    // Installed before the server starts. This form of the check sees the request alone;
    // take_upload instead passes the token it finds among the decoded form fields.
    server_.get_security().set_change_guard(
        [](request const& r) { return lum::web::trusted_change(r); });

    try {
        server_.start(settings.port, settings.retries, web_priority, web_stack, web_root_.c_str(),
                      default_page, cgi_path, cgi_temp_dir, nullptr, web_pool);
    } catch (lum::web::error const& e) {
        // Reported on the console, not thrown on. The handlers stay null and started() stays
        // false, which is how a caller can tell.
        std::cout << "web server error: " << e.where()
                  << (e.reason().empty() ? "" : ": ") << e.reason() << std::endl;
        return;
    }

    // After the login handler, which is first in the chain.
    backup_guard_ = std::make_unique<backup_guard>(server_);
    server_.insert(*backup_guard_, "/", "", 0);
    // Each wrapper ties a name used by the pages to a member function of this object. The
    // unique_ptr members keep the wrappers alive as long as the service, since the server calls
    // them for later requests.
    zel_set_ = std::make_unique<lum::web::asp<service>>(server_, *this, &service::zel_set_handler);
    server_.insert(*zel_set_, "zelSet");
    zel_get_ = std::make_unique<lum::web::asp<service>>(server_, *this, &service::zel_get_handler);
    server_.insert(*zel_get_, "zelGet");
    serial_pages_ = std::make_unique<lum::web::serial::controller>(arena_.serial.get_controller());
    certs_ = std::make_unique<lum::web::cgi<service>>(server_, *this, &service::certs_handler);
    server_.insert(*certs_, "certs");
    upgrade_ = std::make_unique<lum::web::asp<service>>(server_, *this, &service::upgrade_handler);
    server_.insert(*upgrade_, "upgrade");
    upload_ = std::make_unique<lum::web::cgi<service>>(server_, *this, &service::upload_handler);
    server_.insert(*upload_, "upload");
    // The largest firmware body follows from the size of this unit's firmware partition, read here
    // at start-up.
    lum::web::register_upload_stream_path(
        upload_stream_path, upload_body_limit(upgrader::service::firmware_partition_size()));
    restore_ = std::make_unique<lum::web::cgi<service>>(server_, *this, &service::restore_handler);
    server_.insert(*restore_, "restore");
    astaro_ = std::make_unique<lum::web::cgi<service>>(server_, *this, &service::astaro_handler);
    server_.insert(*astaro_, "astaro");
    syslog_ = std::make_unique<lum::web::cgi<service>>(server_, *this, &service::logger_handler);
    server_.insert(*syslog_, "syslog.txt");
    // dsl_upload_handler uses arena_.dsl without a check and relies on this condition: on a unit
    // without the module its CGI is never registered.
    if (arena_.dsl) {
        dsl_upload_ =
            std::make_unique<lum::web::cgi<service>>(server_, *this, &service::dsl_upload_handler);
        server_.insert(*dsl_upload_, "dslupload");
        lum::web::register_upload_stream_path(dsl_upload_stream_path,
                                              upload_body_limit(dsl_image_limit));
    }
    arena_.snmp_config.register_web(server_);
    serial_pages_->insert(server_);
    server_.set_realm(brand.get_product_full_name());
    // Set before serve(), so code that runs from there on already sees started() as true.
    started_ = true;
    server_.serve();
}

// ---------------------------------------------------------------- zelGet / zelSet

bool service::product_query(request& r, char const* item) {
    // Returns false when the item is not one of its own, and zel_get_handler then goes on to the
    // page groups. Since these words are tried first, a page group with one of these names would
    // never be reached by zelGet.
    auto& brand = arena_.branding;
    if (std::strcmp(item, "brand") == 0)
        r.set_result(brand.get_brand_name(), true);
    else if (std::strcmp(item, "is-kestra-family") == 0)
        return flag(r, brand.is_kestra_family());
    else if (std::strcmp(item, "is-brevo-family") == 0)
        return flag(r, brand.is_brevo_family());
    else if (std::strcmp(item, "product-name") == 0)
        r.set_result(brand.get_product_name(), true);
    else if (std::strcmp(item, "product-fullname") == 0)
        r.set_result(brand.get_product_full_name(), true);
    else if (std::strcmp(item, "title-image") == 0)
        r.set_result(brand.get_product_title_image(), true);
    else if (std::strcmp(item, "is-secure") == 0)
        return flag(r, r.is_secure());
    else if (std::strcmp(item, "copyright-year") == 0)
        r.set_result(copyright_year, false);
    else if (std::strcmp(item, "csrf-token") == 0)
        r.set_result(r.get_var("AUTH_TOKEN"), true);
    else if (std::strcmp(item, "nv-log-shown") == 0)   // the server's own condition
        return flag(r, nv_log_shown());
    else
        return false;
    return true;
}

// Returns true once a result is set, including for errors, which reach the page as the result
// value or text. Only a page group's own function decides its return value itself.
bool service::zel_get_handler(request& r, int argc, char const** argv) {
    if (argc < 1) {
        r.set_result(result_too_few);
        return true;
    }
    if (!r.access_allowed(lum::acl::perm_read)) {
        r.set_result(access_denied, false);
        return true;
    }
    if (product_query(r, argv[0]))
        return true;
    // A group that exists but has no get function is answered like an unknown one. The group
    // receives argc and argv unchanged, so argv[0] is still its name and its items begin at
    // argv[1].
    page_group const* group = find_page_group(argv[0]);
    if (!group || !group->get) {
        r.set_result(result_unknown_group);
        return true;
    }
    return group->get(*this, r, argc, argv);
}

bool service::zel_set_handler(request& r, int argc, char const** argv) {
    if (argc < 1) {
        r.set_result(result_too_few);
        return true;
    }
    // Two separate conditions: the user may write, and the request passes the trusted-change
    // check. Both are tested before the first word is looked at, so they cover the commit words
    // and the page groups alike.
    if (!r.access_allowed(lum::acl::perm_write) || !lum::web::trusted_change(r)) {
        r.set_result(access_denied, false);
        return true;
    }
    if (std::strcmp(argv[0], "commit") == 0) {
        // Saves while the page waits, so the page learns the outcome: 0 for success, -1 for
        // failure.
        r.set_result(arena_.root.write_config() ? 0 : -1);
        return true;
    }
    if (std::strcmp(argv[0], "req-done-and-commit") == 0) {
        // The response is finished first, then comes a pause of 1000000 microseconds, one second,
        // and then the save. The outcome can no longer be reported, so it is dropped. Returns
        // false here, where the branches that set a result return true.
        r.done(200);
        lum::os::delay(commit_pause_us);
        arena_.root.write_config();
        return false;
    }
    page_group const* group = find_page_group(argv[0]);
    if (!group || !group->set) {
        r.set_result(result_unknown_group);
        return true;
    }
    return group->set(*this, r, argc, argv);
}

// ---------------------------------------------------------------- "upgrade"

bool service::upgrade_handler(request& r, int argc, char const** argv) {
    if (argc < 1) {
        r.set_result(result_too_few);
        return true;
    }
    if (!r.access_allowed(lum::acl::perm_write)) {
        r.set_result("access denied", false);
        return true;
    }
    // "rf" is handled completely in its own block and takes a second word. The other words concern
    // the firmware image held by upgrader_ and use the one info record fetched below.
    std::string const keyword = argv[0];
    if (keyword == "rf") {
        if (argc < 2) {
            r.set_result(result_too_few);
            return true;
        }
        std::string const what = argv[1];
        if (what == "in-prog") {
            // The running process is tested first, so 2 wins even if the state file exists too. 1
            // means that only the file is there, and 0 means neither.
            r.set_result(check_process(rf_programmer) ? 2 : FileExists(rf_state_file) ? 1 : 0);
        } else if (what == "result") {
            std::string text;
            // A missing file leaves the text empty. The piece size does not limit the length: a
            // file of 70 bytes arrives as 31, 31 and 8, and the next read of 0 ends the loop.
            if (FILE* f = std::fopen(rf_state_file, "r")) {
                char piece[rf_read_size];
                std::size_t n;
                while ((n = std::fread(piece, 1, sizeof piece, f)) > 0)
                    text.append(piece, n);
                std::fclose(f);
            }
            r.set_result(text, true);
        } else if (what == "clear") {
            ::unlink(rf_state_file);
            r.set_result(0);
        } else {
            r.set_result(-1);
        }
        return true;
    }
    upgrader::upgrade_file_info const info = upgrader_.info();
    // Name, release and date are given only for a valid image; otherwise the page gets an empty
    // text, or "0" for the date. "set" depends on it as well: -1 means there is no valid image,
    // while 1 and 0 are the outcome of upgrade_zel().
    bool const valid = info.state == upgrader::ValidFile;
    if (keyword == "upgrade-state") {
        r.set_result(upgrader::UpgradeStateString(info.state), true);
    } else if (keyword == "fail-reason") {
        r.set_result(info.fail_reason, true);
    } else if (keyword == "name") {
        r.set_result(valid ? info.name : std::string(), true);
    } else if (keyword == "release") {
        r.set_result(valid ? info.release : std::string(), true);
    } else if (keyword == "date") {
        r.set_result(valid ? info.date : std::string("0"), true);
    } else if (keyword == "set" || keyword == "cancel") {
        // installs or deletes an image: the device's own pages only
        if (!lum::web::trusted_change(r))
            r.set_result(access_denied, false);
        else if (keyword == "cancel")
            upgrader_.clear(), r.set_result(0);
        else if (!valid)
            r.set_result(-1);
        else
            r.set_result(upgrader_.upgrade_zel() ? 1 : 0);
    } else {
        r.set_result(-10);
    }
    return true;
}

// ---------------------------------------------------------------- CGIs

bool service::logger_handler(request& r, char const*, int, char const**, int, char const**) {
    r.header("text/plain");
    for (char const* file : syslog_files)
        r.copy(file);
    r.done(200);
    return true;
}

// Common path of the uploads: collect the files and fields, check right and token, insist on one
// file, then run act. On success the file belongs to act, which must delete it, hand it over or
// leave it on purpose, as nothing is deleted here. To report a failure act throws lum::web::error;
// the catch then deletes the files and goes to the failure page.
template <typename Act>
bool service::take_upload(request& r, char const* body_file, int envc, char const** envp,
                          upload_rules const& rules, Act act) {
    std::list<lum::web::upload_file_info> decoded_files;
    std::list<lum::web::upload_field> decoded_fields;
    // These point at whichever source is used, the local lists or the streamed uploader's. They
    // are declared outside the try so that the catch can still delete the files; a null files
    // pointer tells it to leave them alone.
    std::list<lum::web::upload_file_info>* files = &decoded_files;
    std::list<lum::web::upload_field>* fields = &decoded_fields;
    try {
        // Null for an upload that is not streamed, or when the request has no uploader. The body
        // file is then decoded into the local lists.
        lum::web::uploader* streamed = rules.streamed ? lum::web::get_uploader(r) : nullptr;
        if (streamed && !streamed->is_valid()) {
            files = nullptr;   // it deletes its own files when the request ends
            throw lum::web::error("file upload", streamed->error());
        }
        if (streamed) {
            files = &streamed->files();
            fields = &streamed->fields();
        } else {
            lum::web::upload_decode(decoded_files, decoded_fields, r, false, body_file,
                                    cgi_temp_dir, envc, envp);
        }
        // The token comes with the form; nothing is looked at without it.
        if (!r.access_allowed(lum::acl::perm_write) ||
            !lum::web::trusted_change(r, field_value(*fields, lum::web::token_field).c_str())) {
            std::cout << rules.console_prefix << "request refused: " << access_denied
                      << std::endl;
            // A refusal ends in a 403, not in the failure page. The files have to be deleted here
            // because this way out does not pass through the catch.
            delete_files(*files);
            r.error(403, access_denied);
            return true;
        }
        if (files->empty())
            throw lum::web::error("file uploaded", "No file was located. Select before uploading.");
        if (files->size() > 1)
            throw lum::web::error("file uploaded", "Not just one file");
        using file_info = lum::web::upload_file_info;
        using field_list = std::list<lum::web::upload_field>;
        // Chosen at compile time from the lambda's parameters. Only the one in certs_handler takes
        // the fields too, for its password; the others take the file alone.
        if constexpr (std::is_invocable_v<Act, file_info const&, field_list const&>)
            r.redirect(act(files->front(), *fields).c_str());
        else
            r.redirect(act(files->front()).c_str());
    } catch (lum::web::error const& e) {
        std::cout << rules.console_prefix << e.where() << ": " << e.reason() << std::endl;
        if (files)
            delete_files(*files);
        r.redirect(rules.failure_page);
    }
    return true;
}

bool service::upload_handler(request& r, char const* body_file, int, char const**, int envc,
                             char const** envp) {
    // Success and failure lead to the same page address, so it carries no outcome. The state and
    // the reason of a failure are answered by "upgrade" with "upgrade-state" and "fail-reason".
    static upload_rules const rules{"WEB: UPGRADE: failed: ", "/config/backup.asp", true};
    return take_upload(r, body_file, envc, envp, rules, [this](auto const& file) {
        if (!upgrader_.process_upgrade_file(file.path.c_str()))
            throw lum::web::error("file uploaded", "Processing failed");
        // the image stays for "set" to install or "cancel" to delete
        return std::string("/config/backup.asp");
    });
}

bool service::restore_handler(request& r, char const* body_file, int, char const**, int envc,
                              char const** envp) {
    static upload_rules const rules{"config-restore: failed: ", "/config/backup.asp?ret=0",
                                    false};
    // The outcome travels in the address: ret=1 after a successful import, ret=0 otherwise. The
    // lambda removes the file only on success; after a throw, take_upload does it.
    return take_upload(r, body_file, envc, envp, rules, [this](auto const& file) {
        if (!arena_.root.import_config(file.path.c_str()))
            throw lum::web::error("file uploaded", "Invalid file");
        ::unlink(file.path.c_str());
        return std::string("/config/backup.asp?ret=1");
    });
}

bool service::certs_handler(request& r, char const* body_file, int, char const**, int envc,
                            char const** envp) {
    static upload_rules const rules{"Certificate upload error: ", "/config/vpn-cert.asp?ret=0",
                                    false};
    return take_upload(r, body_file, envc, envp, rules, [this](auto const& file,
                                                               auto const& fields) {
        using certificates = qv::zel::Certificates::Manager;
        // A file of exactly 20480 bytes is accepted, one of 20481 is refused. Size and free places
        // are tested before anything is staged, so a refusal here leaves no copy behind.
        if (file.size > certificate_upload_limit)
            throw lum::web::error("file uploaded", "Oversize file");
        if (arena_.certificates.Count() >= certificates::MAX_CERTIFICATES)
            throw lum::web::error("file uploaded", "no space");
        ::mkdir(certificates::CERTIFICATE_TEMP_PATH, certificate_stage_mode);
        // The two parts are joined without a separator, so the constants must supply the slash
        // themselves. The result of mkdir above is not needed: the directory may exist from an
        // earlier upload, and if it is really absent the copy fails and reports it.
        std::string const staged =
            std::string(certificates::CERTIFICATE_TEMP_PATH) + certificates::P12_CERT_NAME;
        // A failed copy or import is the upload's failure, and the page says so.
        if (!qv::zel::Certificates::CopyFile(file.path, staged, certificate_stage_mode))
            throw lum::web::error("file uploaded", "Unable to copy the certificate");
        ::unlink(file.path.c_str());
        std::string password = field_value(fields, certificate_password_field);
        // The import is given no path, only the type and the password, so the file has to be
        // staged under its fixed name first. The index is checked only after the password copy is
        // overwritten and the staged file removed, so both happen for a refused certificate too.
        int const index = arena_.certificates.ImportCertificate(
            qv::zel::Certificates::CertificateImportType::P12, password);
        std::fill(password.begin(), password.end(), '\0');
        ::unlink(staged.c_str());
        if (index < 0)
            throw lum::web::error("file uploaded", "Unable to import the certificate");
        return std::string("/config/vpn-cert.asp?ret=1");
    });
}

bool service::astaro_handler(request& r, char const* body_file, int, char const**, int envc,
                             char const** envp) {
    static upload_rules const rules{"Astaro SSL VPN importer: upload error: ",
                                    "/config/vpn.asp?ret=0", false};
    return take_upload(r, body_file, envc, envp, rules, [this](auto const& file) {
        if (file.size > certificate_upload_limit)
            throw lum::web::error("file uploaded", "Oversize file");
        // The importer's code goes straight into the address: a code of 3 gives
        // "/config/vpn.asp?ret=3". A failed import is therefore not thrown, and the file is
        // removed whatever the code. A thrown error, such as an oversize file, goes to ret=0.
        int const code = Astaro::import_profile(arena_, file.path);
        ::unlink(file.path.c_str());
        return "/config/vpn.asp?ret=" + std::to_string(code);
    });
}

bool service::dsl_upload_handler(request& r, char const* body_file, int, char const**, int envc,
                                 char const** envp) {
    static upload_rules const rules{"WEB: DSL UPGRADE: failed: ", "/config/dsl-upgrade.asp?ret=0",
                                    true};
    // When the manager refuses the image, the throw makes take_upload delete the file. On success
    // it must not be deleted here, as the module may still be fetching it.
    return take_upload(r, body_file, envc, envp, rules, [this](auto const& file) {
        // on success the manager has taken the image over
        if (!arena_.dsl->perform_upgrade(file.path.c_str()))
            throw lum::web::error("file uploaded", "Processing failed");
        return std::string("/config/dsl-upgrade.asp?ret=1");
    });
}

}  // namespace qv::zel::web
