// Turns the keepalive's link state into the tunnel interface's state:
// up runs the tunnel's up commands and marks the registry entry up, down
// the reverse; each change is posted as a state event and wakes the
// registry's event socket, so the monitor thread passes it on at once.
#pragma once

#include "qv/zel/Gre/monitored_object.h"

namespace qv::zel::interface {
class data;
}

namespace qv::zel::Gre {

class GreTunnel;

class InterfaceUpDown : private MonitorIf<bool> {
public:
    // The tunnel runs the commands with its own handle.
    InterfaceUpDown(GreTunnel& tunnel, MonitorableIf<bool>* watched, interface::data& entry);
    ~InterfaceUpDown() override;
    InterfaceUpDown(InterfaceUpDown const&) = delete;
    InterfaceUpDown& operator=(InterfaceUpDown const&) = delete;

    void Start();
    void Stop();

private:
    void MonitorCbNotify(bool up) override;
    void MonitorCbUnRegister(MonitorableIf<bool> const& object) override;

    GreTunnel& tunnel_;
    MonitorableIf<bool>* watched_;   // null once the link state has gone
    interface::data& entry_;
};

}  // namespace qv::zel::Gre
