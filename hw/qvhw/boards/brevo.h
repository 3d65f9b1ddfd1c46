// The Brevo main boards of the DSL models: the WAN port leads to the DSL
// module, whose power lines are A (GPIO 13) and B (12).  Reset switch on
// GPIO 0.
#pragma once

#include "qvhw/boards.h"

namespace qvhw::Boards::Brevo {

// ModulePower(true) takes 0.75 s.
class BaseBrevo : public ModuleBoard {};

class BrevoBoard : public ConsoleBoard<BaseBrevo> {
public:
    // `float_b`: the revision leaves line B floating once the module is on.
    explicit BrevoBoard(bool float_b) : ConsoleBoard(0), float_b_(float_b) {}

    bool Init() override;
    void ModulePower(bool on) override;
    using ConsoleBoard::ModulePower;

private:
    bool float_b_;
};

class Rev2 : public BrevoBoard {
public:
    Rev2() : BrevoBoard(false) {}
};

class Rev3 : public BrevoBoard {
public:
    Rev3() : BrevoBoard(true) {}
};

}  // namespace qvhw::Boards::Brevo
