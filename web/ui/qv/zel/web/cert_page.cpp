/*
 * Looks up a "cert" item in one of two tables, one for reading and one for changing, and runs the
 * function its row names. Items about a single store go through with_store, which takes the
 * manager's lock, finds the store by its index and runs a small function on it; the delete is the
 * exception and leaves the lock alone. SCEP items are passed on with their leading words removed.
 * The functions put their answer into the request themselves.
 */
#include "qv/zel/web/cert_page.h"

#include <string>

#include "lum/os/mutex.h"
#include "qv/zel/Certificates/Manager.h"
#include "qv/zel/arena.h"
#include "qv/zel/scep/WebHandlers.h"
#include "qv/zel/web/item_answers.h"
#include "qv/zel/web/item_table.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/page_number.h"

namespace qv::zel::web {

namespace {

using Certificates::CertificateStore;
using lum::web::request;

// Positions count from the group: argv[0] is "cert", argv[1] the item, argv[2] the store's index
// or the SCEP keyword.
constexpr int index_arg = 2;
constexpr int days_arg = 3, debug_arg = 4;
constexpr int scep_arg = 2;           // the SCEP code's keyword
constexpr int time_text_size = 64;

// The SCEP items take the arguments after "scep".
bool scep_get(arena& a, request& r, int argc, char const** argv) {
    // Drops "cert" and "scep": a call of 3 arguments arrives as 1, with the keyword in front. The
    // manager's lock must not be held here, since the SCEP code takes its own first and the
    // opposite order could leave two threads waiting for each other.
    return scep::WebGetHandler(r, argc - scep_arg, argv + scep_arg, a);
}

bool scep_set(arena& a, request& r, int argc, char const** argv) {
    return scep::WebSetHandler(r, argc - scep_arg, argv + scep_arg, a);
}

bool max_get(arena&, request& r, int, char const**) {
    return answer(r, Certificates::Manager::MAX_CERTIFICATES);
}

bool free_get(arena& a, request& r, int, char const**) {
    return answer(r, Certificates::Manager::MAX_CERTIFICATES -
                         static_cast<int>(a.certificates.Count()));
}

bool valid_count_get(arena& a, request& r, int, char const**) {
    return answer(r, static_cast<int>(a.certificates.Count()));
}

// "name:name" of every store in index order, joined by ','.
bool enum_get(arena& a, request& r, int, char const**) {
    Certificates::Manager& m = a.certificates;
    lum::os::mutex_guard g(m.Lock());
    std::string list;
    // Two stores named a and b give "a:a,b:b"; no stores give an empty text. The lock keeps the
    // stores in place while their names are copied.
    for (auto const& [index, store] : m.Stores()) {
        if (!list.empty())
            list += ",";
        list += store->name + ":" + store->name;
    }
    return text_answer(r, list);
}

// Answers what f makes of the store that argument 2 names, under the
// manager's lock; "-10" when it names none.
template <typename F>
bool with_store(arena& a, request& r, char const** argv, F f) {
    Certificates::Manager& m = a.certificates;
    std::uint32_t const index = page_number(argv[index_arg]);
    lum::os::mutex_guard g(m.Lock());
    // The range is checked while the index is still unsigned; cast first, 4294967295 would become
    // -1 and pass a plain upper limit.
    CertificateStore* store = index < static_cast<std::uint32_t>(Certificates::Manager::MAX_CERTIFICATES)
                                  ? m.Certificate(static_cast<int>(index))
                                  : nullptr;
    if (!store)
        return answer(r, cert_no_store);
    // The guard is still held while f runs, so f must finish its work on the store before it
    // returns and must not keep the reference.
    return f(*store);
}

// The member is picked at compile time, so one body serves the issuer, subject, name and SCEP
// address rows of the table.
template <std::string CertificateStore::*field>
bool text_get(arena& a, request& r, int, char const** argv) {
    return with_store(a, r, argv, [&](CertificateStore& s) { return text_answer(r, s.*field); });
}

bool valid_get(arena& a, request& r, int, char const** argv) {
    // Getting as far as this function proves that the store exists. An index without one answers
    // -10 from with_store, not 0.
    return with_store(a, r, argv, [&](CertificateStore&) { return answer(r, 1); });
}

bool renew_days_get(arena& a, request& r, int, char const** argv) {
    return with_store(a, r, argv, [&](CertificateStore& s) {
        r.set_result(static_cast<unsigned long>(s.renew_days));
        return true;
    });
}

bool debug_get(arena& a, request& r, int, char const** argv) {
    return with_store(a, r, argv, [&](CertificateStore& s) { return answer(r, s.debug ? 1 : 0); });
}

template <std::time_t CertificateStore::*field>
bool time_get(arena& a, request& r, int, char const** argv) {
    // The time is read and formatted under the lock; "start" and "end" differ just in the member
    // they name.
    return with_store(a, r, argv, [&](CertificateStore& s) {
        char text[time_text_size];
        format_time(s.*field, text, sizeof text);
        return text_answer(r, text);
    });
}

// The number in a row counts the group and item too, so an item with an index needs 3. It must
// cover what the function reads, because the functions use argv without checking argc.
item_row<arena> const cert_get_items[] = {
    {"scep", scep_arg + 1, scep_get},
    {"MaxCerts", 2, max_get},
    {"free", 2, free_get},
    {"valid-count", 2, valid_count_get},
    {"enum", 2, enum_get},
    {"valid", index_arg + 1, valid_get},
    {"issuer", index_arg + 1, text_get<&CertificateStore::issuer>},
    {"subject", index_arg + 1, text_get<&CertificateStore::subject>},
    {"common", index_arg + 1, text_get<&CertificateStore::name>},
    {"scep-uri", index_arg + 1, text_get<&CertificateStore::scep_server_uri>},
    {"renew-days", index_arg + 1, renew_days_get},
    {"debug", index_arg + 1, debug_get},
    {"start", index_arg + 1, time_get<&CertificateStore::not_before>},
    {"end", index_arg + 1, time_get<&CertificateStore::not_after>},
};

// Outside the manager's lock: the delete cancels the store's renewal first.
bool delete_set(arena& a, request& r, int, char const** argv) {
    std::uint32_t const index = page_number(argv[index_arg]);
    // An index out of range is passed over, and the answer is 0 either way.
    if (index < static_cast<std::uint32_t>(Certificates::Manager::MAX_CERTIFICATES))
        a.certificates.DeleteCertificate(static_cast<int>(index));
    return answer(r, 0);
}

bool edit_set(arena& a, request& r, int, char const** argv) {
    // Both values are parsed before the lock is taken, which keeps the locked part down to the
    // store's own work. With no store at the index they are dropped and the answer is -10.
    unsigned int const days = page_number(argv[days_arg]);
    bool const debug = page_flag(argv[debug_arg]);
    return with_store(a, r, argv, [&](CertificateStore& s) {
        s.EditConfigurationFile(days, debug);
        return answer(r, 0);
    });
}

item_row<arena> const cert_set_items[] = {
    {"delete", index_arg + 1, delete_set},
    {"edit", debug_arg + 1, edit_set},
    {"scep", scep_arg + 1, scep_set},
};

}  // namespace

bool cert_get_handler(arena& a, request& r, int argc, char const** argv) {
    // An unknown item answers -10 here, the same as an index with no store, so a reader cannot
    // tell the two apart by the code.
    return answer_item(r, argc, argv, "cert", cert_get_items, a, cert_no_store);
}

bool cert_set_handler(arena& a, request& r, int argc, char const** argv) {
    // Here the unknown item has its own code, -100, so the -10 of an edit still means that the
    // store is missing.
    return answer_item(r, argc, argv, "cert", cert_set_items, a, cert_unknown_item);
}

}  // namespace qv::zel::web
