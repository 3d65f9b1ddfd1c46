/*
 * Starts and stops the parts that KS8695 boards share. The window has to be mapped first, because
 * pin changes made before that are silently dropped.
 */
#include "qvhw/boards.h"

namespace qvhw::Boards {

bool KS8695Leds::Init(std::vector<qvhw::ks8695::ks8695Gpio*> const& outputs,
                      qvhw::ks8695::ks8695Gpio* input) {
    if (!window.Init())
        return false;
    for (auto* pin : {&status_second, &status_first, &signal_second, &signal_first})
        pin->Mode(true);
    for (auto* pin : outputs)
        pin->Mode(true);
    if (input)
        input->Mode(false);
    return status.Init() && signal.Init();
}

void KS8695Leds::Close() {
    status.Close();
    signal.Close();
    window.Close();
}

}  // namespace qvhw::Boards
