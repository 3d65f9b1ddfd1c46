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
    explicit slot(char const* name) : directive(name) {}
    char const* directive;
    parser library = nullptr;   // the system group's own parser
    std::string ours;           // the daemon's: from start-up or set since
    std::string answered;       // what the agent answers: ours, or snmpd.conf's
    bool changed = false;       // set by another thread, not applied yet
    bool from_file = false;     // the last reading set it (agent thread only)
    std::string file_value;     // what it set (agent thread only)
};

struct all_texts {
    lum::os::mutex mutex;
    std::array<slot, 4> slots{slot("sysdescr"), slot("sysname"), slot("syscontact"),
                              slot("syslocation")};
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

// Gives the library the text through its own parser (agent thread).
void give_library(slot& s, std::string const& text) {
    if (!s.library)
        return;
    std::array<char, longest_text + 1> line{};
    std::memcpy(line.data(), text.data(), std::min(text.size(), longest_text));
    s.library(s.directive, line.data());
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
    for (auto const& s : texts_now().slots)
        if (!s.library)
            std::cout << "snmpd: the system group has no directive " << s.directive << std::endl;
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
        std::string text;
        {
            lum::os::mutex_guard g(texts_now().mutex);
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
