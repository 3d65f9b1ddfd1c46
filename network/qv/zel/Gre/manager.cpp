/*
 * Keeps the tunnels, indexed by id, together with their configuration records. Loading takes two
 * Update calls: the first creates one record per slot, the second moves each record to the slot
 * its id names and hands it to a GreTunnel. After that Start, Stop, Reload and Finalise pass over
 * all tunnels. Update holds lock_ for sort_slots and build_tunnels, which do not take it
 * themselves.
 */
#include "qv/zel/Gre/manager.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "qv/reporters.h"
#include "qv/zel/arena.h"
#include "qv/zel/firewall/manager.h"

namespace qv::zel::Gre {

namespace {

constexpr int no_id = -1;
constexpr int protocol_gre = 47;
constexpr int any_port = 0;

// Read in the manager's constructor, so a later change does not reach an existing manager.
lum::async::clock_source* loop_clock = nullptr;
raw_socket* tunnel_socket = nullptr;

std::string slot_key(int n) { return "gre-tunn-" + std::to_string(n); }

// A record's id: the number after its first ";i=", none without one.
long record_id(char const* text) {
    char const* at = std::strstr(text, ";i=");
    if (!at)
        return no_id;
    // Skips the three characters of the marker: ";i=3;" gives 3, and a marker without digits after
    // it gives 0.
    return static_cast<long>(std::strtoul(at + 3, nullptr, 10));
}

bool in_slot_range(long id) { return id >= 0 && id < tunnel_limit; }

}  // namespace

void GreManager::set_loop_clock(lum::async::clock_source* clocks) { loop_clock = clocks; }
void GreManager::set_socket(raw_socket* socket) { tunnel_socket = socket; }

GreManager::GreManager(arena& a)
    : arena_(a),
      loop_(loop_priority, loop_clock ? *loop_clock : lum::async::system_clock()),
      access_(a.config, "GRE"),
      count_(a.config, "gre-count", "0"),
      socket_(tunnel_socket ? *tunnel_socket : kernel_socket()) {
    a.firewall.register_service_access(&access_);
    access_.add_rule(protocol_gre, any_port);
    access_.set_active(true);
    loop_.start();
}

GreManager::~GreManager() {
    // The loop stops first, so no keepalive callback runs while the tunnels are taken apart.
    // tunnels_ is declared after loop_, so the loop object outlives them.
    loop_.stop();
    for (auto& [id, t] : tunnels_)
        t->leave_device();
}

std::unique_ptr<lum::configs::element> GreManager::slot_record(int n) const {
    return std::make_unique<lum::configs::element>(arena_.config, slot_key(n), "");
}

void GreManager::Update(bool second_pass) {
    lum::os::mutex_guard held(lock_);
    if (!second_pass) {
        QV_ASSERT(tunnels_.empty());
        for (int n = 0; n < tunnel_limit; ++n)
            slots_[n] = slot_record(n);
        return;
    }
    sort_slots();
    build_tunnels();
}

// Swaps records in place and starts over after each change. With ids 1, 2, 0 in slots 0 to 2, the
// first swap gives 2, 1, 0 and the second 0, 1, 2. Each swap puts a record into its own slot,
// which later swaps leave alone, so the swapping ends.
void GreManager::sort_slots() {
    auto id_of = [&](int n) { return slots_[n] ? record_id(slots_[n]->peek()) : no_id; };
    for (int i = 0; i < tunnel_limit;) {
        long const k = id_of(i);
        if (!in_slot_range(k) || k == i || !slots_[k]) {
            ++i;
            continue;
        }
        // Slot k already holds a record with its own id, so the one in slot i is the duplicate and
        // is rejected.
        if (id_of(static_cast<int>(k)) == k) {
            slots_[i]->set("");
            slots_[i]->commit();
            std::cout << "GRE: Duplicate ID " << k << ", rejecting tunnel configuration"
                      << std::endl;
        } else {
            // Copied because the next line overwrites slots_[i].
            std::string const moved = slots_[i]->peek();
            slots_[i]->set(slots_[k]->peek());
            slots_[k]->set(moved.c_str());
            slots_[i]->commit();
            slots_[k]->commit();
        }
        i = 0;
    }
}

void GreManager::build_tunnels() {
    for (int n = 0; n < tunnel_limit; ++n) {
        // Moving the record out empties the slot whether or not a tunnel is built, so Import can
        // fill the free ones again.
        std::unique_ptr<lum::configs::element> record = std::move(slots_[n]);
        if (!record || record_id(record->peek()) != n)
            continue;   // the record leaves the store with it
        auto t = std::make_unique<GreTunnel>(std::move(record), arena_, loop_, n, socket_);
        t->Update();
        tunnels_[n] = std::move(t);
    }
}

void GreManager::Import() {
    lum::os::mutex_guard held(lock_);
    // A tunnel's own record takes its slot's import.
    for (int n = 0; n < tunnel_limit; ++n)
        if (!slots_[n] && !tunnels_.count(n))
            slots_[n] = slot_record(n);
}

void GreManager::Finalise() {
    lum::os::mutex_guard held(lock_);
    for (auto& [id, t] : tunnels_)
        t->Finalise();
    // One past the highest id, not the number of tunnels: ids 0 and 3 give 4.
    int const in_use = tunnels_.empty() ? 0 : tunnels_.rbegin()->first + 1;
    count_.formatted_set("%d", in_use);
}

void GreManager::Start() {
    lum::os::mutex_guard held(lock_);
    for (auto& [id, t] : tunnels_)
        t->Start();
}

void GreManager::Stop() {
    lum::os::mutex_guard held(lock_);
    for (auto& [id, t] : tunnels_)
        t->Stop();
}

void GreManager::Reload() {
    lum::os::mutex_guard held(lock_);
    for (auto& [id, t] : tunnels_)
        t->Reload();
}

bool GreManager::ConfigChanged() const {
    lum::os::mutex_guard held(lock_);
    for (auto const& [id, t] : tunnels_)
        if (t->is_changed())
            return true;
    return false;
}

int GreManager::TunnelAdd(std::string const& label, bool enabled, std::string const& local,
                          std::string const& remote, std::string const& address, int netmask,
                          std::string const& peer) {
    lum::os::mutex_guard held(lock_);
    int id = 0;
    // Takes the lowest free id, so gaps left by TunnelRemove are used again: with 0, 1 and 3
    // present the new one is 2.
    while (id < tunnel_limit && tunnels_.count(id))
        ++id;
    if (id == tunnel_limit) {
        std::cout << "GRE: Unable to create tunnel, limit exceeded" << std::endl;
        return no_id;
    }
    auto t = std::make_unique<GreTunnel>(slot_record(id), arena_, loop_, id, socket_);
    GreTunnel& made = *t;
    tunnels_[id] = std::move(t);
    made.Setup(label, enabled, local, remote, address, netmask, peer);
    return id;
}

void GreManager::TunnelRemove(int id) {
    lum::os::mutex_guard held(lock_);
    // Destroys the tunnel, so a pointer got earlier from Tunnel for this id is no longer valid. An
    // unknown id changes nothing.
    tunnels_.erase(id);
}

GreTunnel* GreManager::Tunnel(int id) {
    lum::os::mutex_guard held(lock_);
    auto it = tunnels_.find(id);
    return it == tunnels_.end() ? nullptr : it->second.get();
}

int GreManager::TunnelCount() const {
    lum::os::mutex_guard held(lock_);
    return static_cast<int>(tunnels_.size());
}

}  // namespace qv::zel::Gre
