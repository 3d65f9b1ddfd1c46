// The settings AT&W stores and AT&F/ATZ restore: each keeps a stored and
// a current value.  A group gathers the emulator's own and those an
// extension registers; it does not own them.
#pragma once

#include <list>

namespace lum::serial {

class PersistentVariableIf {
public:
    virtual ~PersistentVariableIf() = default;
    // Stored := current; true when the stored value changed.
    virtual bool SaveCurrentAsPersistent() = 0;
    // Current := stored.
    virtual void Reset() = 0;
};

template <typename T>
class PersistentVariable : public PersistentVariableIf {
public:
    explicit PersistentVariable(T initial) : stored_(initial), current_(initial) {}

    bool SaveCurrentAsPersistent() override {
        if (stored_ == current_)
            return false;
        stored_ = current_;
        return true;
    }
    void Reset() override { current_ = stored_; }

    T get() const { return current_; }
    void set(T value) { current_ = value; }
    T stored() const { return stored_; }
    // Both values, as a record read gives them.
    void load(T value) { stored_ = current_ = value; }

private:
    T stored_;
    T current_;
};

class PersistentVariableGroup {
public:
    // Put at the front; a variable already there is not added again
    // ("Duplicate AT variable found" is printed).
    void AddPersistentVariable(PersistentVariableIf& v);
    void RemovePersistentVariable(PersistentVariableIf const& v);
    // On every member; true when any stored value changed.
    bool SaveCurrentAsPersistent();
    void Reset();
    std::size_t size() const { return members_.size(); }

private:
    std::list<PersistentVariableIf*> members_;   // not owned
};

}  // namespace lum::serial
