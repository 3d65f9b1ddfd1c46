#include "qv/zel/syslogger.h"

#include <syslog.h>

#include "qv/zel/log.h"

namespace qv::zel {

void syslogger::set_console(std::streambuf* console) {
    lum::os::mutex_guard g(lock_);
    console_ = console;
}

syslogger::int_type syslogger::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    lum::os::mutex_guard g(lock_);
    char ch = traits_type::to_char_type(c);
    put(ch);
    if (console_)
        console_->sputc(ch);
    return c;
}

std::streamsize syslogger::xsputn(char const* s, std::streamsize n) {
    lum::os::mutex_guard g(lock_);
    for (std::streamsize i = 0; i < n; ++i)
        put(s[i]);
    if (console_)
        console_->sputn(s, n);
    return n;
}

int syslogger::sync() {
    lum::os::mutex_guard g(lock_);
    if (console_)
        console_->pubsync();
    return 0;
}

void syslogger::put(char c) {
    if (c != '\n') {
        line_[count_++] = c;
        if (count_ < line_size)
            return;
    } else if (count_ == 0) {
        return;
    }
    line_[count_] = '\0';
    emit();
    count_ = 0;
}

void syslogger::emit() {
    ::syslog(LOG_NOTICE, "%s", line_);
    if (log::enabled(log::MSG))
        log::writer << "MSG: " << line_ << std::endl;
}

}  // namespace qv::zel
