// A status message of one code and its first argument, as every handler
// and filter sends them to its stub.
#pragma once

#include "lum/serial/message.h"

namespace lum::serial {

// The receiver's result.
template <typename Handler>
int send_status(Handler& handler, int code, int arg1 = 0, int arg2 = 0) {
    message m(code);
    m.arg1 = arg1;
    m.arg2 = arg2;
    return handler.status_message_out(m);
}

}  // namespace lum::serial
