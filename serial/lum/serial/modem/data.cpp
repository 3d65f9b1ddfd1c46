/*
 * Moves the modem's settings between two configuration records, the stored values and the working
 * values that commands change. update() reads the first record over the defaults, takes the
 * initial AT string from the second and ends in init(), which loads the working values from the
 * stored ones. finalise() goes the other way: make_conf_string() formats the stored values and
 * both records are set. A working value therefore reaches the record only once it has become a
 * stored one.
 */
#include "lum/serial/modem/data.h"

#include <cstdio>

#include "lum/serial/record_values.h"

namespace lum::serial::modem {

namespace {

constexpr char const* record_prefix = "ss-modem-em-serial-";
constexpr char const* init_record_prefix = "ss-modem-em-serial-init-";

constexpr int escape_plus = '+';
constexpr int carriage_return = 13;
constexpr int line_feed = 10;
constexpr int backspace = 8;
constexpr int default_connect_wait_s = 60;
constexpr int default_guard_fiftieths = 50;

}  // namespace

data::data(configs::agent& agent, std::string const& name)
    : record(agent, record_prefix + name, ""),
      init_record(agent, init_record_prefix + name, ""),
      port_name(name) {
    // Membership in the group puts these three under atw.Reset() in init() and under the save done
    // by AT&W.
    atw.AddPersistentVariable(echo);
    atw.AddPersistentVariable(quiet);
    atw.AddPersistentVariable(verbose);
}

void data::init() {
    for (int& r : s)
        r = 0;
    s[s_escape] = escape_plus;
    s[s_cr] = carriage_return;
    s[s_lf] = line_feed;
    s[s_backspace] = backspace;
    s[s_connect_wait] = default_connect_wait_s;
    s[s_guard] = default_guard_fiftieths;
    atw.Reset();
    // Goes over the zero from the loop above, which would mean that the modem doesn't answer by
    // itself.
    s[s_auto_answer] = stored_rings;
    carrier_mode = stored_carrier_mode != 0;
    carrier_value = stored_carrier_value != 0;
    dtr_mode = stored_dtr_mode;
}

void data::update() {
    // onto the defaults: a key missing gives its default
    stored_rings = default_rings;
    stored_carrier_mode = default_carrier_mode;
    stored_carrier_value = default_carrier_value;
    stored_dtr_mode = default_dtr_mode;
    echo.load(true);
    quiet.load(false);
    verbose.load(true);
    // The keys may come in any order and unknown ones are skipped. With m=5 the bits (1 + 4) give
    // echo on, quiet off and verbose on.
    for_each_setting(record, [&](char key, char const* value) {
        int const v = record_int(value);
        switch (key) {
        case 'c': stored_carrier_mode = v; break;
        case 'd': stored_dtr_mode = v; break;
        case 'm':
            echo.load((v & atw_echo) != 0);
            quiet.load((v & atw_quiet) != 0);
            verbose.load((v & atw_verbose) != 0);
            break;
        case 'r': stored_rings = v; break;
        case 'v': stored_carrier_value = v; break;
        default: break;
        }
    });
    init_string = init_record.peek();
    init();
}

void data::finalise() {
    std::string text;
    make_conf_string(text, *this);
    record.set(text.c_str());
    init_record.set(init_string.c_str());
}

void make_conf_string(std::string& out, data& d) {
    int const m = (d.echo.stored() ? atw_echo : 0) | (d.quiet.stored() ? atw_quiet : 0) |
                  (d.verbose.stored() ? atw_verbose : 0);
    char text[configs::element::value_size];
    std::snprintf(text, sizeof text, "m=%d;r=%d;c=%d;d=%d;v=%d", m, d.stored_rings,
                  d.stored_carrier_mode, d.stored_dtr_mode, d.stored_carrier_value);
    out = text;
}

}  // namespace lum::serial::modem
