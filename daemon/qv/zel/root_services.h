// What the managers ask of the root service: the daemon-wide settings, the
// configuration's save, import, export and reset, the requests that the
// monitor thread carries out, and the few doings that need managers of
// other subsystems (the status texts of the LAN, the VPN tunnels and the
// DSL line, the DSL module's power).  The root service (monitor/) is the
// one implementation; a manager reaches it as the arena's `root`.
#pragma once

#include <string>

namespace lum::os {
class mutex;
}

namespace qv::zel {

class datastore;

class root_services {
public:
    virtual datastore& get_datastore() = 0;
    // Guards the request flags, the datastore's reboot request and the
    // reboot lock-out.
    virtual lum::os::mutex& request_mutex() = 0;

    // Saves under the configuration mutex; false when nothing was saved.
    virtual bool write_config() = 0;
    // Loads the file into the store and saves it; false when it could not
    // be loaded or saved (a saved import takes effect after a restart).
    virtual bool import_config(char const* path) = 0;
    virtual bool export_config(char const* path) = 0;
    // Wipes the stored configuration; nothing is saved until a restart.
    virtual void reset_config() = 0;

    // Requests the monitor thread carries out on its next cycle.
    virtual void request_write_config() = 0;
    virtual void request_interface_config_set() = 0;
    virtual void request_firewall_reload() = 0;
    // A device joins (add) or leaves the LAN bridge; true when the list
    // changed.  The monitor applies it.
    virtual bool bridge_to_lan(std::string const& device, bool add) = 0;

    // The power controller's sleep as the monitor plays it where the unit
    // has no chip that cuts the power (seconds), and its end.
    virtual void emulate_power_chip(int seconds) = 0;
    virtual void cancel_emulate_power_chip() = 0;

    // The LAN's state (vpn false) or the VPN tunnels' (true) for status
    // texts; with line ends when lines is true.
    virtual void iface_status_as_string(std::string& text, bool vpn, bool lines) = 0;
    // The DSL line and its connections for the status e-mail, appended
    // one a line; nothing on a unit without the DSL module.
    virtual void dsl_status_as_string(std::string& text) = 0;
    // The DSL module is shut down before the unit restarts or sleeps, and
    // started again when a sleep is cancelled; nothing without the module.
    virtual void shutdown_dsl_module() = 0;
    virtual void start_dsl_module() = 0;

protected:
    ~root_services() = default;
};

}  // namespace qv::zel
