/*
 * Answers the "email" items that read and change the mail settings and the list of recipients.
 * Both handlers look the item up in a table and pass the arena's mail service to the function
 * found there. Settings are read through get_settings and written through change, one field per
 * request, after the value has been filtered or refused. The "dest" items work on the recipient
 * list instead, where with_entry turns the index text into an entry and runs the read or the
 * change on it.
 */
#include "qv/zel/web/email_page.h"

#include <cstring>
#include <string>

#include "qv/zel/arena.h"
#include "qv/zel/email/service.h"
#include "qv/zel/email/texts.h"
#include "qv/zel/web/item_answers.h"
#include "qv/zel/web/item_table.h"
#include "qv/zel/web/list_entry.h"
#include "qv/zel/web/page_input.h"
#include "qv/zel/web/page_number.h"

namespace qv::zel::web {

namespace {

using email::distribution_entry;
using recipient_list = config_vector<distribution_entry>;

constexpr int dest_field_arg = 2;
constexpr int dest_index_arg = 3;
constexpr int dest_value_arg = 4;

// The address as the page gives it: filtered, then empty or plain.
bool page_address(char const* text, int max, std::string& out) {
    // The check sees the filtered text, which is also what gets stored. An empty result passes, so
    // a recipient's address can be cleared.
    out = filtered(text, max, filter_email);
    return out.empty() || email::plain_address(out);
}

void dest_get(recipient_list& list, lum::web::request& r, int argc, char const** argv) {
    char const* field = argv[dest_field_arg];
    if (is(field, "size")) {
        r.set_result(list.size());
        return;
    }
    if (is(field, "valid-count")) {
        r.set_result(list.valid());
        return;
    }
    if (is(field, "add")) {
        // This get item changes the list: it has to hand the new entry's index back to the page.
        // The list's own no_room value is replaced by the page's number for a full list.
        int const index = list.add();
        r.set_result(index == recipient_list::no_room ? email_list_full : index);
        return;
    }
    // The name is checked before the argument count and the index, so a wrong field answers
    // email_unknown_field even without an index. A new field has to be added here and in the chain
    // below; if it is only added here, the last else answers it with the address.
    bool const known = is(field, "valid") || is(field, "enabled") || is(field, "label") ||
                       is(field, "address");
    if (!known) {
        r.set_result(email_unknown_field);
        return;
    }
    if (!check_argc_min(r, argc, argv, "email dest", dest_index_arg + 1))
        return;
    bool const found = with_entry(list, argv[dest_index_arg], [&](distribution_entry& e) {
        if (is(field, "valid"))
            r.set_result(e.valid ? 1 : 0);
        else if (is(field, "enabled"))
            r.set_result(e.enabled ? 1 : 0);
        else if (is(field, "label"))
            r.set_result(e.label, true);
        else
            r.set_result(e.address, true);
    });
    // The lambda has not run in this case, so no result has been set yet.
    if (!found)
        r.set_result(email_no_entry);
}

void dest_set(recipient_list& list, lum::web::request& r, int argc, char const** argv) {
    char const* field = argv[dest_field_arg];
    if (is(field, "move")) {
        // The two positions stand in the index and the value argument. The answer is 0 whatever
        // the move did.
        if (!check_argc_min(r, argc, argv, "email dest", dest_value_arg + 1))
            return;
        list.move(entry_index<distribution_entry>(argv[dest_index_arg]),
                  entry_index<distribution_entry>(argv[dest_value_arg]));
        r.set_result(0);
        return;
    }
    bool const no_value = is(field, "validate") || is(field, "rollback") || is(field, "delete");
    bool const with_value = is(field, "enabled") || is(field, "label") || is(field, "address");
    if (!no_value && !with_value) {
        r.set_result(email_unknown_set_field);
        return;
    }
    // Counts include "email" and "dest": "delete" needs 4 arguments, "label" needs 5.
    int const needed = (with_value ? dest_value_arg : dest_index_arg) + 1;
    if (!check_argc_min(r, argc, argv, "email dest", needed))
        return;
    // The address is filtered and checked before the entry is looked up. A refused one leaves the
    // entry alone and answers email_refused_value even if the index is wrong too.
    std::string address;
    if (is(field, "address") &&
        !page_address(argv[dest_value_arg], email_address_limit, address)) {
        r.set_result(email_refused_value);
        return;
    }
    // Only "validate" changes this. Its 0 means that the entry's check failed, while 0 from the
    // other fields means that the change was made.
    int answer = 0;
    // "delete" clears only the valid flag; the other fields of the entry keep their contents. As
    // in dest_get, the last else takes "address", so a new field needs its own branch before it.
    bool const found = with_entry(list, argv[dest_index_arg], [&](distribution_entry& e) {
        if (is(field, "validate"))
            answer = e.validate() ? 1 : 0;
        else if (is(field, "rollback"))
            e.update();
        else if (is(field, "delete"))
            e.valid = false;
        else if (is(field, "enabled"))
            e.enabled = page_number(argv[dest_value_arg]) != 0;
        else if (is(field, "label"))
            e.label = filtered(argv[dest_value_arg], email_label_limit, filter_text);
        else
            e.address = address;
    });
    r.set_result(found ? answer : email_no_entry);
}

// ---------------------------------------------------------------- the items

bool dest_get_item(email::service& mail, lum::web::request& r, int argc, char const** argv) {
    // dest_get sets a result on each of its paths, also for errors, so the item always counts as
    // answered.
    dest_get(mail.recipients(), r, argc, argv);
    return true;
}

bool from_get(email::service& mail, lum::web::request& r, int, char const**) {
    r.set_result(mail.get_settings().from, true);
    return true;
}

bool smtp_host_get(email::service& mail, lum::web::request& r, int, char const**) {
    r.set_result(mail.get_settings().smtp.host, true);
    return true;
}

bool user_get(email::service& mail, lum::web::request& r, int, char const**) {
    r.set_result(mail.get_settings().smtp.user, true);
    return true;
}

bool smtp_port_get(email::service& mail, lum::web::request& r, int, char const**) {
    r.set_result(mail.get_settings().smtp.port);
    return true;
}

bool auth_get(email::service& mail, lum::web::request& r, int, char const**) {
    r.set_result(mail.get_settings().smtp.auth ? 1 : 0);
    return true;
}

// The password is never answered.
bool pass_get(email::service&, lum::web::request& r, int, char const**) {
    r.set_result("", false);
    return true;
}

// The number is the least argument count with group and item included. "dest" asks for the field
// name only, because "size", "valid-count" and "add" need no index; dest_get checks the count
// again for the others.
item_row<email::service> const email_get_items[] = {
    {"dest", dest_field_arg + 1, dest_get_item},
    {"from", 2, from_get},
    {"smtp-host", 2, smtp_host_get},
    {"user", 2, user_get},
    {"smtp-port", 2, smtp_port_get},
    {"auth", 2, auth_get},
    {"pass", 2, pass_get},
};

bool dest_set_item(email::service& mail, lum::web::request& r, int argc, char const** argv) {
    dest_set(mail.recipients(), r, argc, argv);
    return true;
}

// A plain address, never an empty one.
bool from_set(email::service& mail, lum::web::request& r, int, char const** argv) {
    std::string from;
    // page_address lets an empty text through for the recipients' sake, so the sender needs the
    // extra test. It looks at the filtered text, so input of which the filter leaves nothing is
    // refused as well.
    if (!page_address(argv[2], email_text_limit, from) || from.empty()) {
        r.set_result(email_refused_value);
        return true;
    }
    mail.change([&](email::mail_settings& s) { s.from = from; });
    r.set_result(0);
    return true;
}

bool smtp_host_set(email::service& mail, lum::web::request& r, int, char const** argv) {
    // Nothing is refused here: what the filter leaves is stored, and the answer is 0.
    std::string const host = filtered(argv[2], email_text_limit, filter_name);
    mail.change([&](email::mail_settings& s) { s.smtp.host = host; });
    r.set_result(0);
    return true;
}

bool smtp_port_set(email::service& mail, lum::web::request& r, int, char const** argv) {
    // page_number is unsigned, so it is capped at the largest int before the cast: 4000000000
    // becomes 2147483647 instead of a negative port.
    int const port = static_cast<int>(std::min<std::uint32_t>(page_number(argv[2]), 0x7fffffff));
    mail.change([port](email::mail_settings& s) { s.smtp.port = port; });
    r.set_result(0);
    return true;
}

bool auth_set(email::service& mail, lum::web::request& r, int, char const** argv) {
    // Any number other than 0 switches it on, so "2" acts like "1".
    bool const on = page_number(argv[2]) != 0;
    mail.change([on](email::mail_settings& s) { s.smtp.auth = on; });
    r.set_result(0);
    return true;
}

// "user" and "pass" go into the record and into msmtprc as they are; an
// empty password keeps the stored one.
bool login_set(email::service& mail, lum::web::request& r, int, char const** argv) {
    // Both table rows lead here, and the item name decides which field is written and which record
    // rule applies.
    bool const user = is(argv[1], "user");
    char const* value = argv[2];
    // The value is tested as it came in, before the copy is made, so a refused one changes neither
    // field.
    if (!valid_record_value(value, user ? record_key::inner : record_key::last)) {
        r.set_result(email_refused_value);
        return true;
    }
    std::string const text = filtered(value, email_text_limit, filter_none);
    // An empty user name is stored and so clears the old one; an empty password is skipped but
    // still answers 0.
    if (user)
        mail.change([&](email::mail_settings& s) { s.smtp.user = text; });
    else if (!text.empty())
        mail.change([&](email::mail_settings& s) { s.smtp.password = text; });
    r.set_result(0);
    return true;
}

// Each setting takes one value at argv[2], hence 3; its function reads that argument without a
// test of its own. "dest" again checks the rest by itself.
item_row<email::service> const email_set_items[] = {
    {"dest", dest_field_arg + 1, dest_set_item},
    {"from", 3, from_set},
    {"smtp-host", 3, smtp_host_set},
    {"smtp-port", 3, smtp_port_set},
    {"auth", 3, auth_set},
    {"user", 3, login_set},
    {"pass", 3, login_set},
};

}  // namespace

bool email_get_handler(arena& a, lum::web::request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "email", email_get_items, a.email, email_unknown_item);
}

bool email_set_handler(arena& a, lum::web::request& r, int argc, char const** argv) {
    return answer_item(r, argc, argv, "email", email_set_items, a.email, email_unknown_item);
}

}  // namespace qv::zel::web
