// The non-volatile log: lines written to `writer` go, one datagram per
// line, to the log keeper (/bin/nvlogger) on "/tmp/monitor-log", which
// keeps them across restarts.  Writers test their source against the
// process-wide mask before they build a line, and start it with their
// tag ("MSG: ", "SYS: ", "STATUS: ", "NET: ").
#pragma once

#include <sys/un.h>

#include <ostream>

#include "qv/zel/line_buffer.h"

namespace qv::zel::log {

// Unsigned underneath: sources beyond the named ones (32 and above share
// bit 31) are valid values.
enum sources : unsigned { MSG = 0, SYS = 1, STATUS = 2, NET = 3 };

void init();
void set_mask(unsigned long mask);
// The mask's bit for the source (bit 31 for 32 and above).
bool enabled(sources source);

// Cuts what it is given into lines of at most 126 characters, each sent
// with its own newline.  Logging never blocks for long: a keeper whose
// queue is full gets stall_wait_ms for the line, and while it stays
// stalled further lines are dropped at once; with no keeper lines are
// dropped.
class nvlogger : public line_buffer {
public:
    static constexpr int line_size = 126;
    static constexpr int stall_wait_ms = 100;

    nvlogger();
    ~nvlogger() override;

protected:
    void line(char* text, int length) override;

private:
    bool open_socket();
    void close_socket();

    int socket_ = -1;        // datagram socket, -1 until the first send
    bool stalled_ = false;   // the last line found the keeper's queue full
    sockaddr_un destination_{};
};

// The non-volatile log stream; end each line with std::endl.
extern std::ostream writer;

}  // namespace qv::zel::log
