// The system page's ping or traceroute: one run at a time, its output
// gathered in output_path between a start line and, once the run has
// ended, a finish line.  Used on the web thread only.
#pragma once

#include <string>

#include "qv/zel/process.h"

namespace qv::zel::web {

class diagnostic_run {
public:
    static constexpr char const* output_path = "/tmp/web-ping";

    // Ends a run still going (which can hold the caller some 11 s), then
    // starts "ping -c 10" or, when kind begins with 't', traceroute to
    // the target: one word of letters, digits, '_', '-' and '.'.  A
    // target that leaves no such word starts nothing.
    void start(char const* kind, char const* target);
    void stop();
    // Stops and removes the output.
    void cancel();
    bool in_progress() const;
    // Adds the finish line to the output once the run has ended.
    void note_end();

private:
    process launcher_;
    std::string command_;   // as the process table shows the run; empty: none
};

}  // namespace qv::zel::web
