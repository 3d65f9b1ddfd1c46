#include "qv/zel/system_texts.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>

#include "lum/os/mutex.h"
#include "lum/snmp/mib/notifications.h"
#include "lum/snmp/net_snmp.h"
#include "qv/zel/SNMP.h"

namespace qv::zel::SNMP {

namespace {

// The library's texts are 256-byte arrays.
constexpr std::size_t longest_text = 255;
constexpr char const* application = "snmpd";

using parser = void (*)(char const*, char*);

struct slot {
    slot(char const* name, oid last) : directive(name), object{1, 3, 6, 1, 2, 1, 1, last, 0} {}
    char const* directive;
    std::array<oid, 9> object;            // the text's instance, sys...0
    parser library = nullptr;             // the system group's parser of the directive
    netsnmp_watcher_info* text = nullptr; // the system group's own array (agent thread only)
    std::string ours;           // the daemon's: from start-up, or set since (web, SNMP)
    std::string answered;       // what the agent answers: ours, or snmpd.conf's
    bool changed = false;       // set by another thread, not applied yet
    bool from_file = false;     // the last reading set it (agent thread only)
    std::string file_value;     // what it set (agent thread only)
    std::string seen;           // the array's text when last looked at (agent thread only)
};

struct all_texts {
    lum::os::mutex mutex;
    std::array<slot, 4> slots{slot("sysdescr", 1), slot("sysname", 5), slot("syscontact", 4),
                              slot("syslocation", 6)};
};

// Lives until the process ends: the agent thread may use it meanwhile.
all_texts& texts_now() {
    static all_texts* t = new all_texts;
    return *t;
}

slot& slot_of(system_text which) { return texts_now().slots[static_cast<std::size_t>(which)]; }

slot* slot_of(char const* directive) {
    for (auto& s : texts_now().slots)
        if (::strcasecmp(s.directive, directive) == 0)
            return &s;
    return nullptr;
}

std::string cut(std::string_view text) { return std::string(text.substr(0, longest_text)); }

// The array the system group answers the object from: the data of the
// watcher registered for it.
netsnmp_watcher_info* library_text(slot const& s) {
    netsnmp_subtree* tree = netsnmp_subtree_find(s.object.data(), s.object.size(), nullptr, "");
    if (!tree || !tree->reginfo)
        return nullptr;
    auto* w = static_cast<netsnmp_watcher_info*>(
        netsnmp_find_handler_data_by_name(tree->reginfo, WATCHER_HANDLER_NAME));
    if (!w || !w->data || w->type != ASN_OCTET_STR || !(w->flags & WATCHER_SIZE_STRLEN))
        return nullptr;
    return w;
}

// Characters the array holds: its watcher's limit, or for an object that
// takes no sets (sysDescr) none is given, the library's 255.
std::size_t capacity(netsnmp_watcher_info const& w) {
    return w.flags & WATCHER_MAX_SIZE ? std::min(w.max_size, longest_text) : longest_text;
}

std::string library_value(slot const& s) {
    if (!s.text)
        return "";
    auto const* array = static_cast<char const*>(s.text->data);
    return std::string(array, ::strnlen(array, capacity(*s.text)));
}

// Copies the text into the system group's array (agent thread).  Not
// through the directive's parser: that would mark the object as set by
// snmpd.conf, which the library answers as not writable.
void give_library(slot& s, std::string const& text) {
    if (!s.text)
        return;
    std::size_t const n = std::min(text.size(), capacity(*s.text));
    auto* array = static_cast<char*>(s.text->data);
    std::memcpy(array, text.data(), n);
    array[n] = '\0';
    s.seen = library_value(s);
}

// Stands in for the system group's parsers while snmpd.conf is read.
void watched(char const* directive, char* line) {
    slot* s = slot_of(directive);
    if (!s || !s->library)
        return;
    s->from_file = true;
    s->file_value = cut(line);
    s->library(directive, line);
}

// The texts the reading left: snmpd.conf's where `file_wins` and it set
// one, ours otherwise.
void settle(slot& s, bool file_wins) {
    bool const files = file_wins && s.from_file;
    std::string text;
    {
        lum::os::mutex_guard g(texts_now().mutex);
        s.answered = files ? s.file_value : s.ours;
        s.changed = false;
        text = s.ours;
    }
    if (!files)
        give_library(s, text);
    s.seen = library_value(s);
}

}  // namespace

std::string get_system_text(system_text which) {
    lum::os::mutex_guard g(texts_now().mutex);
    return slot_of(which).answered;
}

void set_system_text(system_text which, std::string_view text) {
    {
        lum::os::mutex_guard g(texts_now().mutex);
        slot& s = slot_of(which);
        s.ours = s.answered = cut(text);
        s.changed = true;
    }
    lum::snmp::mib::notifications::wake_agent();
}

namespace texts {

void watch_directives() {
    for (config_line* line = read_config_get_handlers(application); line; line = line->next) {
        slot* s = slot_of(line->config_token);
        if (!s || line->parse_line == watched)
            continue;
        s->library = line->parse_line;
        line->parse_line = watched;
    }
    for (auto& s : texts_now().slots) {
        s.text = library_text(s);
        if (!s.library)
            std::cout << "snmpd: the system group has no directive " << s.directive << std::endl;
        if (!s.text)
            std::cout << "snmpd: the system group keeps no text for " << s.directive << std::endl;
    }
}

void before_reading() {
    for (auto& s : texts_now().slots)
        s.from_file = false;
}

void after_first_reading() {
    settle(slot_of(system_text::description), false);
    settle(slot_of(system_text::name), false);
    settle(slot_of(system_text::contact), true);
    settle(slot_of(system_text::location), true);
}

void after_rereading() {
    for (auto& s : texts_now().slots)
        settle(s, true);
}

void apply_changed() {
    for (auto& s : texts_now().slots) {
        // A set over SNMP since the last look: the text is ours now.
        std::string const now = library_value(s);
        std::string text;
        {
            lum::os::mutex_guard g(texts_now().mutex);
            if (now != s.seen) {
                s.seen = now;
                if (!s.changed)
                    s.ours = s.answered = now;
            }
            if (!s.changed)
                continue;
            s.changed = false;
            text = s.ours;
        }
        give_library(s, text);
    }
}

}  // namespace texts

}  // namespace qv::zel::SNMP
