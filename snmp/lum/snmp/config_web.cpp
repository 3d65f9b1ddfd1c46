// The table's web functions, "snmpGetConfig" and "snmpSetConfig": an
// item name and its values in, a short text out ("0" success, small
// numbers for refusals).
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "lum/snmp/config.h"
#include "lum/snmp/text.h"
#include "lum/web/asp.h"
#include "lum/web/forgery.h"
#include "lum/web/request.h"
#include "lum/web/server.h"
#include "qv/zel/SNMP.h"

namespace lum::snmp {

namespace {

using qv::zel::SNMP::system_text;

// Keyword of the entries trap_entries() collects. New trap lines are built as this keyword, one
// space and the text.
constexpr char const* trap_keyword = "trap2sink";
constexpr char const* access_denied = "access denied";
// Answers.
constexpr char const* done = "0";
// Answered by web_set for a call without an item, an item without its value, and a value with a
// control character.
constexpr char const* value_missing = "1";
constexpr char const* no_item = "2";     // snmpGetConfig without an item
// The same text as no_item. The two don't clash, as web_get alone answers no_item and the set
// functions alone answer no_room.
constexpr char const* no_room = "2";
constexpr char const* unknown_get_item = "3";
constexpr char const* not_saved = "4";
constexpr char const* unknown_set_item = "5";
constexpr char const* no_trap_entry = "-10";
constexpr std::size_t most_text = 255;   // the agent's system texts

// Ties a web item to the agent's live text and to the keyword of its table entry. Item and keyword
// differ in case: "sysName" is stored under "sysname".
struct text_item {
    char const* item;
    system_text which;
    char const* keyword;
};
constexpr text_item text_items[] = {
    {"sysDescr", system_text::description, "sysdescr"},
    {"sysLocation", system_text::location, "syslocation"},
    {"sysContact", system_text::contact, "syscontact"},
    {"sysName", system_text::name, "sysname"},
};

// The match is exact and case-sensitive. A null result tells web_get and web_set to go on to their
// other items.
text_item const* text_item_of(char const* item) {
    for (auto const& t : text_items)
        if (std::strcmp(t.item, item) == 0)
            return &t;
    return nullptr;
}

bool is_community(char const* item) {
    return std::strcmp(item, "rocommunity") == 0 || std::strcmp(item, "rwcommunity") == 0;
}

// A text shorter than the key simply doesn't match, because compare clamps the length.
bool begins_with(std::string const& text, char const* key) {
    return text.compare(0, std::strlen(key), key) == 0;
}

// The words from argv[from] on, joined with single spaces.
std::string joined(int argc, char const** argv, int from) {
    // With from at or past argc the result is empty. {"sysName", "my", "host"} from 1 gives "my
    // host".
    std::string value;
    for (int i = from; i < argc; ++i) {
        if (i > from)
            value += ' ';
        value += argv[i];
    }
    return value;
}

// The first word without its leading white space, then the others, each
// after a single space; empty when the first word is empty.
std::string trap_text(int argc, char const** argv, int from) {
    if (from >= argc)
        return {};
    std::string const first = chew_whitespace(argv[from]);
    if (first.empty())
        return {};
    std::string const rest = joined(argc, argv, from + 1);
    return rest.empty() ? first : first + " " + rest;
}

// Base 0 reads "0x10" as 16 and "010" as 8. "-1" wraps to a huge number, which the callers' range
// checks then turn away.
unsigned c_number(char const* text) {
    return static_cast<unsigned>(std::strtoul(text, nullptr, 0));
}

}  // namespace

void config::register_web(lum::web::server& server) {
    using binding = lum::web::asp<config>;
    // The binding is stored in its member before the server gets it, so this object keeps owning
    // it after the call.
    get_binding_ = std::make_unique<binding>(server, *this, &config::config_get_handler);
    server.insert(*get_binding_, "snmpGetConfig");
    set_binding_ = std::make_unique<binding>(server, *this, &config::config_set_handler);
    server.insert(*set_binding_, "snmpSetConfig");
}

bool config::config_get_handler(lum::web::request& r, int argc, char const** argv) {
    // The right is passed on rather than enforced here, since web_get needs it for the communities
    // alone. A refusal is a text as well, so the handler returns true either way.
    r.set_result(web_get(r.access_allowed(lum::acl::perm_write), argc, argv), true);
    return true;
}

bool config::config_set_handler(lum::web::request& r, int argc, char const** argv) {
    // A change needs the write right and a request the login's own page made.
    bool const allowed = r.access_allowed(lum::acl::perm_write) && lum::web::trusted_change(r);
    // web_set gives no answer after "use-loopback", and then no result is set.
    if (auto answer = web_set(allowed, argc, argv))
        r.set_result(*answer, true);
    return true;
}

// Entry numbers (from 1) of the entries that begin with "trap2sink".
std::vector<int> config::trap_entries() {
    // Takes no lock; web_get and web_set hold mutex_ around it. Entries {"sysname a", "trap2sink
    // b", "syscontact c", "trap2sink d"} give {2, 4}, so web index 1 means entry 4. The numbers
    // hold only until the table changes.
    std::vector<int> list;
    auto const texts = entry_texts();
    for (std::size_t n = 0; n < texts.size(); ++n)
        if (begins_with(texts[n], trap_keyword))
            list.push_back(static_cast<int>(n + 1));
    return list;
}

std::string config::web_get(bool may_write, int argc, char const** argv) {
    if (argc < 1)
        return no_item;
    char const* const item = argv[0];
    // System texts come from the agent side, not from the table, and are answered before mutex_ is
    // taken.
    if (auto const* t = text_item_of(item))
        return qv::zel::SNMP::get_system_text(t->which);
    lum::os::mutex_guard g(mutex_);
    if (is_community(item)) {
        // The communities are the agent's passwords.
        if (!may_write)
            return access_denied;
        // The first matching entry wins. In "rocommunity public" the keyword has 11 characters, so
        // the value starts at 12. The size test keeps substr from throwing on an entry that is the
        // keyword alone.
        for (auto const& text : entry_texts())
            if (begins_with(text, item))
                return text.size() > std::strlen(item) + 1 ? text.substr(std::strlen(item) + 1)
                                                          : std::string();
        return {};
    }
    if (std::strcmp(item, "trap2sinkCount") == 0)
        return std::to_string(trap_entries().size());
    // Position of the wanted word in the entry, where word 0 is the keyword itself; 0 here means
    // the item is no trap item.
    int word = 0;
    if (std::strcmp(item, "trap2sink") == 0)
        word = 1;
    else if (std::strcmp(item, "trap2sink-comm") == 0)
        word = 2;
    else if (std::strcmp(item, "trap2sink-port") == 0)
        word = 3;
    if (word) {
        if (argc < 2)
            return {};
        auto const traps = trap_entries();
        unsigned const index = c_number(argv[1]);
        // The index counts trap entries from 0. One out of range gives an empty text, where
        // edit_trap answers "-10".
        if (index >= traps.size())
            return {};
        std::vector<std::string> words;
        // Back from an entry number (from 1) to a vector index (from 0). An entry with too few
        // words, such as one without a port, gives an empty text.
        tokenise(entry_texts()[static_cast<std::size_t>(traps[index] - 1)], words, " \t");
        return static_cast<std::size_t>(word) < words.size() ? words[static_cast<std::size_t>(word)]
                                                             : std::string();
    }
    if (std::strcmp(item, "changed") == 0) {
        // Only the yes or no is wanted; what modified() writes to the stream is thrown away.
        std::ostringstream ignored;
        return agent_.modified(false, ignored) ? "1" : "0";
    }
    if (std::strcmp(item, "use-loopback") == 0)
        return use_loopback_value();
    return unknown_get_item;
}

std::optional<std::string> config::web_set(bool may_write, int argc, char const** argv) {
    // The right is checked before the item is looked at, so a refused caller learns nothing about
    // items or values.
    if (!may_write)
        return access_denied;
    if (argc < 1)
        return value_missing;
    char const* const item = argv[0];
    if (std::strcmp(item, "commit") == 0) {
        // A save routine, when set, replaces the agent's own write. Neither runs under a lock
        // taken here.
        bool const saved = save_routine_ ? save_routine_() : agent_.write(std::cout, false, false);
        return saved ? done : not_saved;
    }
    if (std::strcmp(item, "reconfig") == 0) {
        {
            // The inner block frees mutex_ before reconfig_handler_ runs, so the handler may use
            // functions that take it.
            lum::os::mutex_guard g(mutex_);
            build(false);
        }
        if (reconfig_handler_)
            reconfig_handler_();
        return done;
    }
    lum::os::mutex_guard g(mutex_);
    // The list is fetched again after each deletion, because deleting an entry can change the
    // numbers of those behind it.
    if (std::strcmp(item, "trap2sink-clear") == 0)
        for (auto traps = trap_entries(); !traps.empty(); traps = trap_entries())
            del(traps.front());
    if (argc < 2)
        return value_missing;
    if (std::strcmp(item, "use-loopback") == 0) {
        set_use_loopback_value(argv[1]);
        return std::nullopt;
    }
    // A line break would add directives to snmpd.conf and split the
    // records; no value holds a control character.
    for (int i = 1; i < argc; ++i)
        if (has_control_character(argv[i]))
            return value_missing;
    if (auto const* t = text_item_of(item)) {
        std::string const value = joined(argc, argv, 1);
        // The table comes first: if it has no room, the agent's live text stays as it was. The cut
        // applies to the live text alone, so of 300 characters the entry keeps all and the agent
        // gets 255.
        if (!modify(t->keyword, value))
            return no_room;
        qv::zel::SNMP::set_system_text(t->which, value.substr(0, most_text));
        return done;
    }
    // The item name is also the entry's keyword here, so it needs no translation.
    if (is_community(item))
        return modify(item, joined(argc, argv, 1)) ? done : no_room;
    if (std::strcmp(item, "trap2sink") == 0)
        return replace_trap(argc, argv);
    if (std::strcmp(item, "trap2sink-add") == 0) {
        std::string const text = trap_text(argc, argv, 1);
        // Blank text adds nothing and still counts as success.
        if (text.empty())
            return done;
        return add(std::string(trap_keyword) + " " + text) ? done : no_room;
    }
    if (std::strcmp(item, "trap2sink-edit") == 0) {
        // An empty string is still an answer, so a result is set, unlike with nullopt. To delete
        // through this item the caller must pass an empty third argument.
        if (argc < 3)
            return std::string();
        return edit_trap(c_number(argv[1]), trap_text(argc, argv, 2));
    }
    if (std::strcmp(item, "trap2sink-del") == 0) {
        auto const traps = trap_entries();
        unsigned const index = c_number(argv[1]);
        // An index out of range deletes nothing and is answered "0" too.
        if (index < traps.size())
            del(traps[index]);
        return done;
    }
    return unknown_set_item;
}

// "trap2sink" old new: both without their leading white space.
std::string config::replace_trap(int argc, char const** argv) {
    // An empty old address, or one not found, makes this a plain add; an empty new text makes it a
    // plain delete.
    if (argc < 3)
        return value_missing;
    std::string const old_address = chew_whitespace(argv[1]);
    std::string const new_text = chew_whitespace(argv[2]);
    std::string const line = std::string(trap_keyword) + " " + new_text;
    // Entry number from 1, or -1 for none; the loop stops at the first match.
    int found = -1;
    if (!old_address.empty()) {
        // The whole address: 10.0.0.1 is not 10.0.0.10.
        std::string const key = std::string(trap_keyword) + " " + old_address;
        auto const texts = entry_texts();
        for (std::size_t n = 0; n < texts.size() && found < 0; ++n)
            if (begins_with_word(texts[n], key))
                found = static_cast<int>(n + 1);
    }
    // Room is tested before the deletion, with the old entry's span passed along, so a refusal
    // leaves the old entry in place.
    if (!new_text.empty() && !fits(line, found > 0 ? span_of(found) : 0))
        return no_room;
    if (found > 0)
        del(found);
    if (!new_text.empty())
        add(std::string_view(line));
    return done;
}

// The index-th trap entry (from 0) becomes "trap2sink " + text at its
// place; an empty text deletes it.
std::string config::edit_trap(unsigned index, std::string const& text) {
    // The caller holds mutex_, so the entry numbers stay valid from here to the insertion.
    auto const traps = trap_entries();
    if (index >= traps.size())
        return no_trap_entry;
    int const entry = traps[index];
    if (text.empty()) {
        del(entry);
        return done;
    }
    std::string const line = std::string(trap_keyword) + " " + text;
    if (!fits(line, span_of(entry)))
        return no_room;
    // Must be read before del() changes the count. With 4 entries, editing entry 2 deletes it and
    // inserts at 2; editing entry 4 leaves no entry 4 to insert at, so the line is added instead.
    bool const last = entry == true_entries();
    del(entry);
    if (last)
        add(std::string_view(line));
    else
        insert(entry, std::string_view(line));
    return done;
}

}  // namespace lum::snmp
