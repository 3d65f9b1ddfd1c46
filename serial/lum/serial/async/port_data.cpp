/*
 * Turns a port's settings into record text and back. parse() and write() share the same one-letter
 * keys, so a setting added to one must be added to the other.
 */
#include "lum/serial/async/port_data.h"

#include "lum/serial/record_values.h"
#include "lum/serserver/bauds.h"

namespace lum::serial::async {

port_data::port_data() : speed_code(serserver::get_baud(default_baud_rate)) {}

void port_data::parse(configs::element& record) {
    // Everything is reset first, so a key missing from the record does not keep its earlier value:
    // "b=9600;d=7" gives 9600 and 7, with defaults for the rest.
    enabled = 0;
    baud_rate = default_baud_rate;
    data_bits = default_data_bits;
    stop_bits = default_stop_bits;
    parity = parity_none;
    flow_control = flow_none;
    vtime = default_vtime;
    vmin = default_vmin;
    rts_idle = dtr_idle = backoff_lines = 0;

    for_each_setting(record, [this](char key, char const* value) {
        int const v = record_int(value);
        switch (key) {
        case 'e': enabled = v != 0; break;
        case 'b': baud_rate = v; break;
        case 'd': data_bits = v; break;
        case 's': stop_bits = v; break;
        case 'p': parity = v; break;
        case 'f': flow_control = v; break;
        case 't': vtime = v; break;
        case 'm': vmin = v; break;
        case 'x': rts_idle = v; break;
        case 'y': dtr_idle = v; break;
        case 'z': backoff_lines = v; break;
        default: break;
        }
    });
    // Computed after the loop, so it is right wherever the rate stands, or when it is absent.
    speed_code = serserver::get_baud(baud_rate);
}

void port_data::write(configs::element& record) const {
    record.formatted_set("e=%d;b=%d;d=%d;s=%d;p=%d;f=%d;t=%d;m=%d;x=%d;y=%d;z=%d", enabled,
                         baud_rate, data_bits, stop_bits, parity, flow_control, vtime, vmin,
                         rts_idle, dtr_idle, backoff_lines);
}

}  // namespace lum::serial::async
