/*
 * Copies what a stream prints into two queues: single lines for syslog and larger pieces for the
 * console. Console text gathers in console_text_ until a line end, a flush or 4096 characters send
 * it on. output_route puts the logger into a stream and takes it out again.
 */
#include "qv/zel/syslogger.h"

#include <syslog.h>

#include "qv/zel/log.h"

namespace qv::zel {

namespace {

// A piece longer than this is handed on without waiting for its line end.
constexpr std::size_t longest_console_piece = 4096;

// The fixed format keeps a percent sign in the text from being read as a directive.
void to_syslog(std::string const& text) { ::syslog(LOG_NOTICE, "%s", text.c_str()); }

}  // namespace

syslogger::syslogger() : line_buffer(line_size), syslog_(syslog_lines_kept, "", to_syslog) {}

syslogger::~syslogger() { set_console(nullptr); }

void syslogger::set_console(std::streambuf* console) {
    std::shared_ptr<lum::os::line_queue> before;
    {
        lum::os::mutex_guard g(lock());
        hand_on_console(console_text_.size());
        // Kept past the guard, so that finishing a slow console does not hold the lock against
        // writers.
        before = std::move(console_);
        if (console)
            console_ = std::make_shared<lum::os::line_queue>(
                console_pieces_kept, "\n", [console](std::string const& piece) {
                    console->sputn(piece.data(), static_cast<std::streamsize>(piece.size()));
                    console->pubsync();
                });
    }
    // What waits for the previous console is handed on as its queue ends.
    before.reset();
}

bool syslogger::drain(unsigned long wait_ms) {
    // The shared copy keeps the queue alive if set_console replaces it during the wait.
    std::shared_ptr<lum::os::line_queue> console;
    {
        lum::os::mutex_guard g(lock());
        console = console_;
    }
    bool const logged = syslog_.drain(wait_ms);
    // The syslog result is tested last, so the console is drained even when syslog ran out of
    // time.
    return (!console || console->drain(wait_ms)) && logged;
}

void syslogger::line(char* text, int length) {
    // The text needs room for length + 1 characters.
    text[length] = '\0';
    syslog_.push(std::string(text, static_cast<std::size_t>(length)));
    if (log::enabled(log::MSG))
        log::writer << "MSG: " << text << std::endl;
}

void syslogger::copy(char const* s, std::streamsize n) {
    if (!console_)
        return;
    console_text_.append(s, static_cast<std::size_t>(n));
    // With "ab\ncd" gathered, "ab\n" goes and "cd" stays.
    std::size_t const end = console_text_.rfind('\n');
    if (end != std::string::npos)
        hand_on_console(end + 1);
    else if (console_text_.size() >= longest_console_piece)
        hand_on_console(console_text_.size());
}

void syslogger::flush() { hand_on_console(console_text_.size()); }

void syslogger::hand_on_console(std::size_t length) {
    if (!console_ || length == 0)
        return;
    console_->push(console_text_.substr(0, length));
    console_text_.erase(0, length);
}

void syslogger::settled() {
    // The console's own session waits for its output, as on a terminal.
    if (!lum::os::session_output::active())
        return;
    std::shared_ptr<lum::os::line_queue> console;
    {
        lum::os::mutex_guard g(lock());
        console = console_;
    }
    if (console)
        console->drain(0);
}

output_route::output_route(std::ostream& stream, syslogger& logger)
    : stream_(stream), logger_(logger), console_(stream.rdbuf()) {
    // Set before the stream is switched, so that no text misses the console.
    logger_.set_console(console_);
    stream_.rdbuf(&logger_);
}

output_route::~output_route() {
    // Flushed while the logger still has its console, so the last unfinished line gets there too.
    stream_.flush();
    stream_.rdbuf(console_);
    logger_.set_console(nullptr);
}

}  // namespace qv::zel
