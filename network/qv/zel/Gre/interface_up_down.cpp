/*
 * Carries link changes from the watched object to the tunnel and its registry entry. Start
 * registers for them and Stop, which the destructor also runs, ends that. On each change the
 * tunnel's commands run before the new state is published.
 */
#include "qv/zel/Gre/interface_up_down.h"

#include <iostream>

#include "qv/zel/Gre/tunnel.h"
#include "qv/zel/interface/data.h"
#include "qv/zel/interface/manager.h"

namespace qv::zel::Gre {

InterfaceUpDown::InterfaceUpDown(GreTunnel& tunnel, MonitorableIf<bool>* watched,
                                 interface::data& entry)
    : tunnel_(tunnel), watched_(watched), entry_(entry) {}

InterfaceUpDown::~InterfaceUpDown() { Stop(); }

void InterfaceUpDown::Start() {
    if (watched_)
        watched_->MonitorRegister(*this);
}

void InterfaceUpDown::Stop() {
    if (watched_)
        watched_->MonitorUnRegister(*this);
}

void InterfaceUpDown::MonitorCbNotify(bool up) {
    if (up)
        tunnel_.TunnelUp();
    else
        tunnel_.TunnelDown();
    {
        lum::os::mutex_guard held(entry_.lock);
        entry_.state = up ? interface::UP : interface::DOWN;
        std::cout << "GRE " << entry_.display_name << ": interface is " << (up ? "up" : "down")
                  << std::endl;
        entry_.pending_events = interface::EVENT_STATE;
    }
    // Called after the block has released entry_.lock, so a thread that reacts at once need not
    // wait for it.
    interface::manager::wake_signaler();
}

void InterfaceUpDown::MonitorCbUnRegister(MonitorableIf<bool> const& object) {
    // Forgetting the object keeps a later Stop, including the destructor's, from using it.
    if (watched_ == &object)
        watched_ = nullptr;
}

}  // namespace qv::zel::Gre
