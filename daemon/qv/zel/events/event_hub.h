// The fan-out of events to actions: a registry of callbacks by event and
// action.  The VRRP supervisor triggers it; no component registers an
// action yet, so a trigger does nothing.  No lock: actions are registered
// before triggers start.
#pragma once

#include <map>
#include <utility>

namespace qv::zel::events {

class ActionCallback {
public:
    virtual ~ActionCallback() = default;
    virtual void Action() = 0;
};

class EventHub {
public:
    enum Events { vrrp_became_master = 0, vrrp_left_master = 1 };
    enum Actions { first_action = 0, second_action = 1 };

    // Stores the callback for the pair (not owned), replacing another.
    bool RegisterActionOnEvent(Events event, Actions action, ActionCallback* callback);
    bool UnregisterActionOnEvent(Events event, Actions action);
    // The event's first action, then its second, each when registered;
    // the flag is not used.
    void EventTrigger(Events event, bool flag);

private:
    std::map<std::pair<Events, Actions>, ActionCallback*> callbacks_;
};

}  // namespace qv::zel::events
