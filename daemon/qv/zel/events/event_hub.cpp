/*
 * Keeps one callback per event and action pair and runs an event's callbacks one after the other
 * in the caller's thread.
 */
#include "qv/zel/events/event_hub.h"

namespace qv::zel::events {

bool EventHub::RegisterActionOnEvent(Events event, Actions action, ActionCallback* callback) {
    callbacks_[{event, action}] = callback;
    return true;
}

bool EventHub::UnregisterActionOnEvent(Events event, Actions action) {
    callbacks_.erase({event, action});
    return true;
}

void EventHub::EventTrigger(Events event, bool) {
    for (Actions action : {first_action, second_action}) {
        auto it = callbacks_.find({event, action});
        // A null pointer can be registered, so it is tested too.
        if (it != callbacks_.end() && it->second)
            it->second->Action();
    }
}

}  // namespace qv::zel::events
