/*
 * Keeps a list of serial servers, fills their settings from three text records each, and runs the
 * services that do their work. Servers are added first, then optionally disabled or given a
 * caller's service; read parses the records and start launches those that are enabled, which by
 * default none is. After later edits, finalise writes the settings back to the records and
 * restarts what changed. Public methods of config lock mutex_ here, while parse and restart_server
 * rely on their caller holding it.
 */
#include "lum/serserver/config.h"

#include <cstdlib>
#include <iostream>

#include "lum/command/shell.h"
#include "lum/serserver/bauds.h"

namespace lum::serserver {

namespace {

std::string key(char const* name, char const* suffix) {
    return std::string("serserver") + name + suffix;
}

// Text without leading digits gives 0 and trailing text is ignored, so "12x" yields 12; a flag
// such as "e=y" therefore reads as off.
int number(char const* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

}  // namespace

server::server(lum::configs::agent& store, char const* name, char const* device, int priority)
    : serserver_params(name, device), priority(priority),
      global_record(store, key(name, "global"), ""),
      serial_record(store, key(name, "ser"), ""),
      network_record(store, key(name, "net"), "") {}

// A service set through give_service is returned as it is and owned_ stays empty; waits matters
// only on the call that creates one.
service& server::make_service(timing const& waits) {
    if (!service_) {
        owned_ = std::make_unique<service>(*this, priority, waits);
        service_ = owned_.get();
    }
    return *service_;
}

bool server::give_service(service* s) {
    if (service_)
        return false;
    service_ = s;
    return true;
}

// store_ can be taken from own_store_ because that member is declared first. servers_ is declared
// earlier still, so the destructor empties it by hand; otherwise the store would go before the
// servers whose records were built on it.
config::config(char const* base, int files, int records, bool flag)
    : own_store_(std::make_unique<lum::configs::agent>(base, files, records, flag, false, false)),
      store_(own_store_.get()), owns_store_(true) {}

config::config(lum::configs::agent& store) : store_(&store), owns_store_(false) {}

// A server's own service goes with it (and stops first); one handed in by
// insert_custom_server stays the caller's.
config::~config() { servers_.clear(); }

// The returned index is what get_params takes. Names are not checked for duplicates, and lookups
// by name stop at the first match.
int config::add_serial_port(char const* name, char const* device, int priority) {
    lum::os::mutex_guard g(mutex_);
    servers_.push_back(std::make_unique<server>(*store_, name, device, priority));
    return static_cast<int>(servers_.size()) - 1;
}

void config::disable_serial_port(char const* name) {
    lum::os::mutex_guard g(mutex_);
    for (auto& s : servers_)
        if (s->name == name) {
            s->disabled = true;
            return;
        }
}

// Must come before start, which makes a service for each enabled server lacking one; after that
// this returns false, as it does for an unknown name.
bool config::insert_custom_server(char const* name, service* custom) {
    lum::os::mutex_guard g(mutex_);
    for (auto& s : servers_)
        if (s->name == name)
            return s->give_service(custom);
    return false;
}

// Letters missing from a record leave the current value alone. The same letter differs by record:
// t is the retry time in the global one but the inter-byte time in the serial one.
void config::parse(server& s) {
    char* value = nullptr;
    char* next = nullptr;
    while (char const letter = lum::configs::tokenise_element(s.global_record, ';', value, next)) {
        int const n = number(value);
        if (letter == 'e')
            s.enabled = n != 0;
        else if (letter == 't')
            s.retry_time = n < least_retry_time ? least_retry_time : n;
        else if (letter == 'a')
            s.accept_new = n != 0;
    }
    value = nullptr;
    while (char const letter = lum::configs::tokenise_element(s.serial_record, ';', value, next)) {
        int const n = number(value);
        switch (letter) {
        case 'b':
            s.baud = n;
            // The termios code is derived here and not stored, so it has to be set together with
            // the rate.
            s.speed_code = get_baud(n);
            break;
        case 'd': s.bits = n; break;
        case 's': s.stop = n; break;
        case 'p': s.parity = n; break;
        case 'f': s.flow = n; break;
        case 'm': s.minimum_bytes = n; break;
        case 't': s.inter_byte_time = n; break;
        default: break;
        }
    }
    value = nullptr;
    while (char const letter = lum::configs::tokenise_element(s.network_record, ';', value, next)) {
        if (letter == 'l')
            s.listen = number(value) != 0;
        else if (letter == 'p')
            s.address.set_port(number(value));
        else if (letter == 'a') {
            // set_address replaces the port too: keep the one already read
            unsigned short const port = s.address.get_host_port();
            s.address.set_address(value);
            s.address.set_port(port);
        }
    }
}

void config::read() {
    lum::os::mutex_guard g(mutex_);
    // A caller's store is not loaded here; its present contents are parsed.
    if (owns_store_)
        store_->read(std::cout, false);
    for (auto& s : servers_)
        parse(*s);
}

void config::start() {
    lum::os::mutex_guard g(mutex_);
    std::string started;
    for (auto& s : servers_) {
        if (s->disabled || !s->enabled)
            continue;
        if (s->make_service(waits_).start())
            started += (started.empty() ? "" : ", ") + s->name + " started";
    }
    // With A and B up this prints "serserver: initialised: A started, B started"; a server whose
    // start fails is just left out.
    std::cout << "serserver: initialised" << (started.empty() ? "" : ": " + started) << std::endl;
}

bool config::restart_server(server& s) {
    if (s.get_service())
        s.get_service()->stop();
    return s.make_service(waits_).start();
}

void config::finalise() {
    lum::os::mutex_guard g(mutex_);
    // This locks mutex_ again on the same thread, so the mutex has to allow recursive locking.
    update_elements();
    for (auto& s : servers_) {
        if (!s->changed)
            continue;
        s->changed = false;
        if (!s->enabled) {
            if (s->get_service())
                s->get_service()->stop();
            continue;
        }
        // Noted before restart_server creates a service, so that a first start is not counted as a
        // restart.
        bool const had_service = s->get_service() != nullptr;
        if (restart_server(*s) && had_service)
            ++s->restarts;
    }
    for (auto& s : servers_)
        if (s->enabled && s->run_state == run_stopped && s->get_service() &&
            s->get_service()->start())
            ++s->restarts;
}

void config::update_elements() {
    lum::os::mutex_guard g(mutex_);
    for (auto& s : servers_) {
        // The letters must match those in parse. Defaults give "e=0;t=30;a=0". The load calls are
        // needed because an atomic cannot pass through a variadic argument list.
        s->global_record.formatted_set("e=%d;t=%d;a=%d", s->enabled.load() ? 1 : 0,
                                       s->retry_time.load(), s->accept_new.load() ? 1 : 0);
        s->serial_record.formatted_set("b=%d;d=%d;s=%d;p=%d;f=%d;t=%d;m=%d", s->baud.load(),
                                       s->bits.load(), s->stop.load(), s->parity.load(),
                                       s->flow.load(), s->inter_byte_time.load(),
                                       s->minimum_bytes.load());
        s->network_record.formatted_set("l=%d;a=%s;p=%d", s->listen ? 1 : 0,
                                        s->address.get_address_str().c_str(),
                                        s->address.get_host_port());
    }
}

int config::server_count() {
    lum::os::mutex_guard g(mutex_);
    return static_cast<int>(servers_.size());
}

server* config::get_params(int index) {
    lum::os::mutex_guard g(mutex_);
    if (index < 0 || index >= static_cast<int>(servers_.size()))
        return nullptr;
    return servers_[static_cast<std::size_t>(index)].get();
}

// Waiting and listening count as errors too, so an enabled listener without a peer makes this
// true.
bool config::servers_in_error() {
    lum::os::mutex_guard g(mutex_);
    for (auto& s : servers_)
        if (!s->disabled && s->enabled && s->network_state != net_connected)
            return true;
    return false;
}

}  // namespace lum::serserver
