/*
 * Runs a ping or traceroute in the background and gathers its output in a file. The member
 * command_ is the whole state: start() sets it, in_progress() and note_end() look it up among the
 * processes, and stop() or note_end() empties it. Someone has to call note_end() after the run for
 * the finish line to appear.
 */
#include "qv/zel/web/diagnostic_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "lum/os/delay.h"
#include "lum/os/shell_quote.h"
#include "qv/zel/processes.h"
#include "qv/zel/web/page_input.h"

namespace qv::zel::web {

namespace {

constexpr int target_limit = 80;   // characters of a ping or traceroute target
constexpr mode_t output_mode = 0700;
constexpr char const* finished_line = "*** Finished ***\n";
constexpr unsigned long first_output_wait_us = 500000;

}  // namespace

void diagnostic_run::stop() {
    if (command_.empty())
        return;
    // The waiting form: up to 11 s on this thread.
    kill_process(command_.c_str(), true, "web", false);
    // With no command left, note_end() does nothing, so a stopped run gets no finish line.
    command_.clear();
}

void diagnostic_run::cancel() {
    stop();
    ::unlink(output_path);
}

void diagnostic_run::start(char const* kind, char const* target) {
    // The old run ends even if the new target is then refused; its output stays, as the file is
    // not yet truncated.
    stop();
    bool const traceroute = kind[0] == 't';
    std::vector<char> word(target, target + std::strlen(target) + 1);
    trim_and_filter(word.data(), target_limit, filter_name);
    std::string const host = word.data();
    // The tool would take a word such as "-f" for an option.
    if (host.empty() || host[0] == '-')
        return;
    int const fd = ::open(output_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, output_mode);
    if (fd < 0)
        return;
    std::string const start_line =
        std::string("*** Started ") + (traceroute ? "traceroute " : "ping ") + "to " + host + " ***\n";
    // Written before the launch, so that the tool's ">>" adds its output below this line.
    ssize_t const written = ::write(fd, start_line.data(), start_line.size());
    (void)written;
    ::close(fd);
    std::string const tool = traceroute ? "traceroute " : "ping -c 10 ";
    // Kept without quotes or redirection, as the shell removes both before the tool runs.
    command_ = tool + host;
    // The filter leaves one word of letters, digits, '_', '-' and '.';
    // the quoting keeps it one word whatever the filter becomes.
    std::string const command =
        tool + lum::os::shell_quote(host) + " >> " + output_path + " &";
    launcher_.start(command.c_str());
    lum::os::delay(first_output_wait_us);
}

bool diagnostic_run::in_progress() const {
    return !command_.empty() && check_process(command_.c_str());
}

void diagnostic_run::note_end() {
    if (command_.empty() || check_process(command_.c_str()))
        return;
    int const fd = ::open(output_path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t const written = ::write(fd, finished_line, std::strlen(finished_line));
        (void)written;
        ::close(fd);
    }
    // Emptied even if the file could not be opened, so the end is noted once.
    command_.clear();
}

}  // namespace qv::zel::web
