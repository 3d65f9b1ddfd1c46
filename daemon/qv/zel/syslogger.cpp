#include "qv/zel/syslogger.h"

#include <syslog.h>

#include "qv/zel/log.h"

namespace qv::zel {

void syslogger::set_console(std::streambuf* console) {
    lum::os::mutex_guard g(lock());
    console_ = console;
}

void syslogger::line(char* text, int length) {
    text[length] = '\0';
    ::syslog(LOG_NOTICE, "%s", text);
    if (log::enabled(log::MSG))
        log::writer << "MSG: " << text << std::endl;
}

void syslogger::copy(char const* s, std::streamsize n) {
    if (console_)
        console_->sputn(s, n);
}

void syslogger::flush() {
    if (console_)
        console_->pubsync();
}

output_route::output_route(std::ostream& stream, syslogger& logger)
    : stream_(stream), logger_(logger), console_(stream.rdbuf()) {
    logger_.set_console(console_);
    stream_.rdbuf(&logger_);
}

output_route::~output_route() {
    stream_.flush();
    stream_.rdbuf(console_);
    logger_.set_console(nullptr);
}

}  // namespace qv::zel
