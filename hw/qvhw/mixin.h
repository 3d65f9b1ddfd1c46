// SIM handling offered by the units that have SIM holders.
#pragma once

namespace qvhw::Mixin {

class SimSupport {
public:
    virtual ~SimSupport() = default;
    virtual unsigned SimCount() const = 0;
    // Index of the selected SIM.
    virtual unsigned char Sim() const = 0;
    // Selects a SIM; true on success.
    virtual bool Sim(unsigned char index) = 0;
};

class ReadSimSwitch {
public:
    virtual ~ReadSimSwitch() = default;
    // The SIM switch's present and latched state.
    virtual bool ReadSimSwitchCurrent() = 0;
    virtual bool ReadSimSwitchStored() = 0;
};

// One SIM holder and nothing to select.
class SingleSim : public SimSupport {
public:
    unsigned SimCount() const override { return 1; }
    unsigned char Sim() const override { return 0; }
    bool Sim(unsigned char index) override { return index == 0; }
};

}  // namespace qvhw::Mixin
