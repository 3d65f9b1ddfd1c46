// The numbers the AT modem emulator dials in dial mode 2, each naming a
// host and port.  One book can serve several ports; the first port's
// records hold it: "<name>-pb-<i>" = "d=%s;c=%s;p=%d;v=%d", valid
// entries first.  The web pages edit entries and validity in place.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/os/mutex.h"
#include "lum/tcpip/address.h"

namespace lum::serial::modem {

class phone_book_entry {
public:
    phone_book_entry(configs::agent& agent, std::string const& book_name, int index);

    // Reads d, c, p and v onto empty values.
    void update();
    void finalise();
    // Its record's key for position `index` of the book `name`.
    bool rekey(char const* name, int index);
    // valid := a number, and a host and port other than 0.
    void validate();

    static std::string key_for(std::string const& book_name, int index);

    std::string number;                // the dial string that selects it
    tcpip::FQDNAddress destination;
    configs::element record;
    bool valid = false;
};

class phone_book {
public:
    phone_book(configs::agent& agent, std::string const& name, int count);
    virtual ~phone_book() = default;
    phone_book(phone_book const&) = delete;
    phone_book& operator=(phone_book const&) = delete;

    void update();
    // The first valid entry with exactly this number; an entry deleted
    // (made invalid) is no longer dialled.
    bool lookup(char const* number, tcpip::FQDNAddress& destination) const;
    phone_book_entry* get_entry(int index);
    // Valid entries before the first invalid one.
    int valid_entries() const;
    int size() const { return static_cast<int>(entries_.size()); }
    // Writes every entry, the invalid ones moved behind the valid ones,
    // each under the key of its new position.
    void finalise(char const* name);

private:
    std::vector<std::unique_ptr<phone_book_entry>> entries_;
    os::mutex mutex_;   // the web pages' edits; no operation here takes it
};

}  // namespace lum::serial::modem
