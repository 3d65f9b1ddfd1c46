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

}  // namespace qv::zel
