/*
 * Keeps a list of variables and passes save and reset on to them. Members are told apart by
 * address, so equal values do not make a duplicate.
 */
#include "lum/serial/modem/persistent_variable.h"

#include <algorithm>
#include <iostream>

namespace lum::serial {

void PersistentVariableGroup::AddPersistentVariable(PersistentVariableIf& v) {
    if (std::find(members_.begin(), members_.end(), &v) != members_.end()) {
        std::cout << "Duplicate AT variable found" << std::endl;
        return;
    }
    members_.push_front(&v);
}

void PersistentVariableGroup::RemovePersistentVariable(PersistentVariableIf const& v) {
    members_.remove_if([&](PersistentVariableIf* m) { return m == &v; });
}

bool PersistentVariableGroup::SaveCurrentAsPersistent() {
    bool changed = false;
    // The call stands left of ||, so members after the first change are still saved.
    for (PersistentVariableIf* m : members_)
        changed = m->SaveCurrentAsPersistent() || changed;
    return changed;
}

void PersistentVariableGroup::Reset() {
    for (PersistentVariableIf* m : members_)
        m->Reset();
}

}  // namespace lum::serial
