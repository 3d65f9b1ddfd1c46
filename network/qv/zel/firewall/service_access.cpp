/*
 * Holds one daemon's port rules and the flags for where they apply, and converts those flags to
 * and from record text. setup_interfaces sizes the WAN flags from the registry and must run before
 * update, because letters beyond the vector's size are dropped while parsing. finalise writes the
 * flags back and copy hands out a snapshot of everything. The rules and the active state are never
 * written to the record.
 */
#include "qv/zel/firewall/service_access.h"

#include <algorithm>

#include "qv/zel/firewall/lookup.h"
#include "qv/zel/interface/manager.h"

namespace qv::zel::firewall {

namespace {

constexpr char first_letter = 'a';
constexpr char first_digit = '0';
constexpr int most_letters = 26;

}  // namespace

void read_service_access_record(std::vector<setting> const& settings,
                                std::vector<bool>& wan_flags,
                                std::array<bool, class_count>& class_flags) {
    for (auto const& s : settings) {
        if (s.key >= first_letter && s.key < first_letter + most_letters) {
            auto const n = static_cast<std::size_t>(s.key - first_letter);
            // With two WAN flags, key "b" gives 1 and sets the second, while "c" gives 2 and is
            // dropped, so a record naming more WAN entries than now exist cannot write past the
            // end.
            if (n < wan_flags.size())
                wan_flags[n] = read_flag(s.value);
        } else if (s.key >= first_digit && s.key < first_digit + class_count) {
            class_flags[static_cast<std::size_t>(s.key - first_digit)] = read_flag(s.value);
        }
    }
}

service_access::service_access(lum::configs::agent& agent, char const* name)
    : name_(name), record_(agent, std::string("fw-srvacs-") + name, std::string()) {}

service_access::~service_access() = default;

void service_access::add_rule(int protocol, int port) {
    lum::os::mutex_guard g(*lock_);
    rules_.push_back({protocol, port});
}

void service_access::clear_setup() {
    lum::os::mutex_guard g(*lock_);
    rules_.clear();
}

void service_access::set_active(bool active) {
    lum::os::mutex_guard g(*lock_);
    active_ = active;
}

bool service_access::is_active() const {
    lum::os::mutex_guard g(*lock_);
    return active_;
}

void service_access::setup_interfaces(interface::manager& registry) {
    // The ids are gathered under the registry's mutex alone, which is released before this
    // object's lock is taken. The two are not held together here, so no lock order between them
    // arises.
    std::vector<int> ids;
    {
        lum::os::mutex_guard held(registry.mutex());
        for (int n = 0;; ++n) {
            interface::data const* e =
                get_class_interface(registry, interface::interface_class::wan, n);
            if (!e)
                break;
            ids.push_back(e->id);
        }
    }
    lum::os::mutex_guard g(*lock_);
    wan_ids_ = std::move(ids);
    // Flags belong to positions, not ids. Both vectors must keep the same length, since copy walks
    // them with one index.
    wan_flags_.assign(wan_ids_.size(), false);
    class_flags_.fill(false);
}

void service_access::update() {
    lum::os::mutex_guard g(*lock_);
    read_service_access_record(read_settings(record_.peek()), wan_flags_, class_flags_);
}

void service_access::finalise() {
    std::string text;
    {
        lum::os::mutex_guard g(*lock_);
        // Only 26 letters exist, so a 27th WAN entry keeps its flag in memory but not in the
        // record. Two WAN entries with the first on, and only class 0 on, give
        // "a=1;b=0;0=1;1=0;2=0;3=0;4=0;".
        int const letters = std::min(static_cast<int>(wan_flags_.size()), most_letters);
        for (int n = 0; n < letters; ++n) {
            text += static_cast<char>(first_letter + n);
            text += wan_flags_[static_cast<std::size_t>(n)] ? "=1;" : "=0;";
        }
        for (int c = 0; c < class_count; ++c) {
            text += static_cast<char>(first_digit + c);
            text += class_flags_[static_cast<std::size_t>(c)] ? "=1;" : "=0;";
        }
    }
    // Set from the finished local text after the lock is released, so the record call does not run
    // under it.
    record_.set(text.c_str());
}

int service_access::wan_count() const {
    lum::os::mutex_guard g(*lock_);
    return static_cast<int>(wan_ids_.size());
}

int service_access::wan_id(int n) const {
    lum::os::mutex_guard g(*lock_);
    return n >= 0 && n < static_cast<int>(wan_ids_.size()) ? wan_ids_[static_cast<std::size_t>(n)]
                                                          : interface::NONE;
}

bool service_access::wan_flag(int n) const {
    lum::os::mutex_guard g(*lock_);
    return n >= 0 && n < static_cast<int>(wan_flags_.size()) &&
           wan_flags_[static_cast<std::size_t>(n)];
}

void service_access::set_wan_flag(int n, bool on) {
    lum::os::mutex_guard g(*lock_);
    if (n >= 0 && n < static_cast<int>(wan_flags_.size()))
        wan_flags_[static_cast<std::size_t>(n)] = on;
}

bool service_access::class_flag(int cls) const {
    lum::os::mutex_guard g(*lock_);
    return cls >= 0 && cls < class_count && class_flags_[static_cast<std::size_t>(cls)];
}

void service_access::set_class_flag(int cls, bool on) {
    lum::os::mutex_guard g(*lock_);
    if (cls >= 0 && cls < class_count)
        class_flags_[static_cast<std::size_t>(cls)] = on;
}

// Ids, flags and rules are copied under one lock hold, so they belong together and the caller can
// use them without the lock.
service_access::view service_access::copy() const {
    lum::os::mutex_guard g(*lock_);
    view v;
    v.name = name_;
    v.active = active_;
    v.rules = rules_;
    for (std::size_t n = 0; n < wan_ids_.size(); ++n)
        v.wans.emplace_back(wan_ids_[n], wan_flags_[n]);
    v.classes = class_flags_;
    return v;
}

}  // namespace qv::zel::firewall
