/*
 * Loads the gateway's settings from its record and writes them back. update() resets the stored
 * fields, reads the record key by key and then builds the two addresses; finalise() writes the
 * same letters out again. The station type is kept as stored, and type() maps it for code that
 * acts on it.
 */
#include "lum/serial/dnp3/data.h"

#include <algorithm>

#include "lum/serial/dotted_address.h"
#include "lum/serial/record_values.h"

namespace lum::serial::dnp3 {

namespace {

constexpr char const* record_prefix = "serser-dnp3-net-";

}  // namespace

data::data(configs::agent& agent, std::string const& port_name)
    : listen(listen_address("", default_port)),
      master("", static_cast<unsigned short>(default_port)),
      record(agent, record_prefix + port_name, "") {}

// A stored 7 acts as the server, yet station_type stays 7 and finalise() writes 7 back.
int data::type() const {
    return station_type == station_client || station_type == station_udp ? station_type
                                                                         : station_server;
}

void data::update() {
    // The defaults go in first because the loop below touches only the keys it is given. connected
    // and peer are reported state and are left alone.
    station_type = station_server;
    use_loopback = accept_new = master_only = nodelay = false;
    idle_s = default_idle_s;
    retry_s = default_retry_s;
    failures = default_failures;
    address = udp_destination = 0;
    std::string listen_text;
    int listen_port = default_port;
    std::string master_host;
    int master_port = default_port;
    for_each_setting(record, [&](char key, char const* value) {
        int const v = record_int(value);
        switch (key) {
        case 'o': station_type = v; break;
        case 'l': listen_text = value; break;
        case 'm': listen_port = record_port(value); break;
        case 'q': use_loopback = v != 0; break;
        case 'c': master_host = value; break;
        case 'f': master_port = v; break;
        case 'k': idle_s = v; break;
        case 'n': accept_new = v != 0; break;
        case 't': retry_s = v; break;
        case 'g': failures = v; break;
        case 'a': address = v; break;
        case 'd': udp_destination = v; break;
        case 'b': master_only = v != 0; break;
        case 'p': nodelay = v != 0; break;
        default: break;
        }
    });
    // Host and port arrive under separate keys, so the addresses are built after the loop,
    // whatever the key order.
    listen = listen_address(listen_text, listen_port);
    master.SetHost(master_host);
    master.SetPort(static_cast<unsigned short>(master_port));
}

void data::finalise() {
    // A retry of 3 is stored as 10. update() does not raise it, so connect() applies the floor
    // again.
    retry_s = std::max(retry_s, shortest_retry_s);
    record.formatted_set("o=%d;l=%s;m=%d;q=%d;c=%s;f=%d;k=%d;n=%d;t=%d;g=%d;a=%d;d=%d;b=%d;p=%d",
                         station_type, listen.get_address_str().c_str(), listen.get_host_port(),
                         use_loopback, master.GetHost().c_str(), master.GetPort(), idle_s,
                         accept_new, retry_s, failures, address, udp_destination, master_only,
                         nodelay);
}

}  // namespace lum::serial::dnp3
