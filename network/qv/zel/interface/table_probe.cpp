/*
 * Answers probe requests from maps filled in by the owner instead of from the kernel. Opening
 * gives a small request object that looks each device up in the table_probe's maps at the time of
 * the call, so later changes to the maps show through it. It holds a reference, so the table_probe
 * must outlive it.
 */
#include "qv/zel/interface/probe.h"

namespace qv::zel::interface {

namespace {

class table_requests : public probe::requests {
public:
    explicit table_requests(table_probe const& t) : table_(t) {}

    bool flags(std::string const& device, unsigned& flags) override {
        return give(device, &table_probe::device::flags, flags);
    }
    bool address(std::string const& device, lum::tcpip::address& out) override {
        return give(device, &table_probe::device::address, out);
    }
    bool peer(std::string const& device, lum::tcpip::address& out) override {
        return give(device, &table_probe::device::peer, out);
    }
    bool netmask(std::string const& device, lum::tcpip::address& out) override {
        return give(device, &table_probe::device::netmask, out);
    }
    bool hardware(std::string const& device, mac_address& out) override {
        return give(device, &table_probe::device::hardware, out);
    }

private:
    // One lookup serves the five requests, with the member pointer choosing the field. On failure
    // the output is left untouched.
    template <typename T>
    bool give(std::string const& device, std::optional<T> table_probe::device::*field, T& out) {
        // Cut as the interface promises: a key longer than 15 characters in the map is never
        // found.
        auto it = table_.devices.find(device.substr(0, 15));
        if (it == table_.devices.end() || !(it->second.*field))
            return false;
        out = *(it->second.*field);
        return true;
    }

    table_probe const& table_;
};

}  // namespace

std::unique_ptr<probe::requests> table_probe::open() const {
    if (socket_fails)
        return nullptr;
    return std::make_unique<table_requests>(*this);
}

bool table_probe::table(char const* name, std::string& text) const {
    auto it = tables.find(name);
    if (it == tables.end())
        return false;
    text = it->second;
    return true;
}

bool table_probe::tunnel(std::string const& device) const {
    return tunnels.count(device.substr(0, 15)) != 0;
}

}  // namespace qv::zel::interface
