/*
 * Keeps a list of credentials owned by others and turns the enabled ones into the text of pppd's
 * CHAP and PAP secrets files. Registering only stores the pointer: nothing reaches the files until
 * rebuild_files is called, which reads every entry afresh and replaces both texts. An entry must
 * therefore stay alive until it is unregistered.
 */
#include "qv/zel/ppp/password_handler.h"

#include <algorithm>
#include <iostream>
#include <string_view>

#include "qv/zel/interface/file_text.h"

namespace qv::zel::ppp {

namespace {

constexpr mode_t secrets_mode = 0700;
// What would end a quoted word or a line of pppd's secrets syntax.
constexpr std::string_view refused_characters("\"\r\n\0", 4);

bool clean(std::string const& value) {
    return value.find_first_of(refused_characters) == std::string::npos;
}

// An unquoted star is pppd's wildcard and matches any name, so an empty name applies to every
// peer.
std::string word(std::string const& value) {
    return value.empty() ? std::string("*") : "\"" + value + "\"";
}

// The secret is quoted even when empty, unlike the names, and the closing star allows any IP
// address.
std::string line(std::string const& first, std::string const& second, std::string const& secret) {
    return word(first) + " " + word(second) + " \"" + secret + "\" *\n";
}

}  // namespace

bool writable(password_entry const& entry) {
    return clean(entry.client) && clean(entry.server) && clean(entry.secret);
}

std::string secrets_lines(password_entry const& entry, int file_bit) {
    if (!entry.enabled || !(entry.flags & file_bit) || !writable(entry))
        return {};
    // With flags 17, CHAP plus reverse, client "bob" and server "t1" give a bob-t1 line and then a
    // t1-bob line in the CHAP text, and nothing for PAP.
    std::string text = line(entry.client, entry.server, entry.secret);
    if (entry.flags & password_entry::reverse)
        text += line(entry.server, entry.client, entry.secret);
    return text;
}

void password_handler::register_entry(password_entry* entry) {
    lum::os::mutex_guard g(lock_);
    entries_.push_back(entry);
}

void password_handler::unregister_entry(password_entry* entry) {
    lum::os::mutex_guard g(lock_);
    // Removes every occurrence of the pointer and does nothing if it is not listed.
    entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
}

void password_handler::rebuild_files() {
    lum::os::mutex_guard g(lock_);
    std::string chap, pap;
    std::size_t position = 0;
    for (password_entry const* entry : entries_) {
        // Counted before the enabled test, so the number logged is the place in the whole list.
        ++position;
        if (!entry->enabled)
            continue;
        if (!writable(*entry)) {
            // Named by its place: the words themselves are what is wrong.
            std::cout << "PPP: credential " << position
                      << " not written: a name or password holds a double quote, CR, LF or NUL"
                      << std::endl;
            continue;
        }
        chap += secrets_lines(*entry, password_entry::chap);
        pap += secrets_lines(*entry, password_entry::pap);
    }
    // Each file is written whole; one that cannot be opened is skipped.
    interface::write_text(chap_file, chap, secrets_mode);
    interface::write_text(pap_file, pap, secrets_mode);
}

}  // namespace qv::zel::ppp
