// The PPP secrets files "/etc/config/chap-secrets" and
// "/etc/config/pap-secrets", rewritten whole from the registered
// credentials, in registration order.  One handler per daemon (an arena
// member); the registrants own their entries.
//
// Line: client, server, secret and "*" separated by one blank; client and
// server in double quotes, or a lone * when empty; the secret always
// quoted.  Values are written byte for byte (a tunnel's "DOMAIN\\user"
// relies on it), so an entry whose client, server or secret holds a double
// quote, CR, LF or NUL would end its word early and add words or lines of
// its own: it is not written, and one line names it.
#pragma once

#include <string>
#include <vector>

#include "lum/os/mutex.h"
#include "qv/zel/ppp/password_entry.h"

namespace qv::zel::ppp {

class password_handler {
public:
    static constexpr char const* chap_file = "/etc/config/chap-secrets";
    static constexpr char const* pap_file = "/etc/config/pap-secrets";

    password_handler() = default;
    password_handler(password_handler const&) = delete;
    password_handler& operator=(password_handler const&) = delete;

    // Appends the entry; one registered twice writes its lines twice.
    void register_entry(password_entry* entry);
    // A registrant that goes before the handler takes its entry away.
    void unregister_entry(password_entry* entry);
    // Rewrites both files (mode 0700) from the entries as they are now.
    void rebuild_files();

private:
    std::vector<password_entry*> entries_;
    lum::os::mutex lock_;
};

// The line of one file for the entry (with its reverse line when asked
// for); empty when the entry is not written to that file.
std::string secrets_lines(password_entry const& entry, int file_bit);
// Whether the entry's words can be written as they stand.
bool writable(password_entry const& entry);

}  // namespace qv::zel::ppp
