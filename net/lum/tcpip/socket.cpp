/*
 * Implements a TCP or UDP socket with optional TLS that is also an output stream, and that one
 * thread may close while others wait on it. Descriptors are made nonblocking and the waiting is
 * done by socket_wait(), which polls in slices and reads the atomic descriptor afresh, so storing
 * -1 ends a wait. Readers hold read_lock_ and writers write_lock_; close() and detach() first
 * store -1 and then take both locks, which lets the others leave. A TLS handle lives until its
 * last hold is given back, and link.calls admits one TLS call at a time.
 */
#include "lum/tcpip/socket.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>

#include "lum/os/interrupts.h"
#include "lum/tcpip/secure_context.h"

namespace lum::tcpip {

namespace {

// Process-wide counters, changed under the interrupts guard.
struct counters {
    int opened = 0;
    int adopted = 0;
    int closed = 0;
    int detached = 0;
    long serial = 0;
} totals;

std::atomic<bool> tracing{false};

// The counter is chosen by member pointer, and its new value is returned for the trace line:
// count(&counters::opened) answers 3 for the third open.
int count(int counters::*which) {
    os::interrupts_guard g;
    return ++(totals.*which);
}

long next_serial() {
    os::interrupts_guard g;
    return ++totals.serial;
}

// Also the longest time a wait can overlook a descriptor set to -1. detach() depends on this
// bound, because it does nothing else to wake the waiting threads.
constexpr long slice_us = 250000;  // longest single poll
constexpr unsigned long close_flush_limit = 1000000;

// The monotonic clock keeps deadlines right when the system time is changed. For example 3 s and
// 5000 ns give 3000005.
long long now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

enum class direction { reading, writing };

// Waits until the descriptor in `field` is ready, for at most `timeout`
// microseconds (0: no limit).  The field is read afresh before every
// slice, so setting it to -1 ends the wait.  False with errno: EAGAIN
// after the time-out, EBADF when closed, EIO or ENOTCONN for an error or
// hang-up without readiness (with readiness the call that follows
// reports data, end of stream or the error itself).
bool socket_wait(std::atomic<int> const* field, direction d, unsigned long timeout) {
    if (field->load() < 0) {
        errno = EBADF;
        return false;
    }
    short const wanted = d == direction::reading ? (POLLIN | POLLRDNORM) : (POLLOUT | POLLWRNORM);
    // Fixed once, so neither interrupted polls nor the slicing can lengthen the time-out.
    long long const deadline = timeout ? now_us() + static_cast<long long>(timeout) : 0;
    for (;;) {
        int const fd = field->load();
        if (fd < 0)
            break;
        // A time-out of 600000 is polled as about 250000, 250000 and 100000 microseconds; the pass
        // after that finds nothing remaining and answers EAGAIN.
        long long slice = slice_us;
        if (timeout) {
            long long const remaining = deadline - now_us();
            if (remaining <= 0) {
                errno = EAGAIN;
                return false;
            }
            if (remaining < slice)
                slice = remaining;
        }
        timespec ts{static_cast<time_t>(slice / 1000000), static_cast<long>(slice % 1000000) * 1000};
        pollfd p{fd, wanted, 0};
        int const r = ::ppoll(&p, 1, &ts, nullptr);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Only the slice has run out; the top of the loop decides between a close, the time-out
        // and another slice.
        if (r == 0)
            continue;
        if (field->load() < 0)
            break;  // closed meanwhile: whatever poll saw is the close
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return false;
        }
        // Tested before the error and hang-up bits, so data that arrived ahead of a hang-up can
        // still be read.
        if (p.revents & wanted)
            break;
        if (p.revents & POLLERR) {
            errno = EIO;
            return false;
        }
        if (p.revents & POLLHUP) {
            errno = ENOTCONN;
            return false;
        }
        break;
    }
    // The breaks for a closed descriptor end here too, as does a close that came just after poll
    // reported readiness.
    if (field->load() < 0) {
        errno = EBADF;
        return false;
    }
    return true;
}

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// The waiting belongs to socket_wait(); a system call blocking on its own would notice neither the
// time-out nor the descriptor turning -1. The flag sits on the open file description, so
// duplicates of the descriptor share it.
void make_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The library's text for its latest error, or the call's result code.
std::string secure_text(int code) {
    unsigned long e = ERR_peek_last_error();
    char text[128];
    if (e != 0)
        ERR_error_string_n(e, text, sizeof text);
    else
        std::snprintf(text, sizeof text, "TLS error %d", code);
    ERR_clear_error();
    return text;
}

[[noreturn]] void secure_throw_error(int code, char const* where) {
    throw error(where, secure_text(code));
}

// The result of one TLS call, judged at once.
struct tls_result {
    int result;
    int code;   // SSL_get_error
    int error;  // errno right after the call
};

// One TLS call, alone on its connection, with an empty error queue so
// that SSL_get_error judges this call only.
template <typename Call>
tls_result secure_call(secure_link& link, SSL* handle, Call call) {
    // A reader and a writer hold different socket locks and can get here together, but an SSL
    // object must not be used by two threads at once. The lock covers the single call and not the
    // wait after it, so a waiting reader does not keep a writer out.
    os::mutex_guard g(link.calls);
    ERR_clear_error();
    errno = 0;
    int const r = call(handle);
    // Saved before SSL_get_error and the release of the lock can change it. SSL_get_error has to
    // run under the same lock, since it looks at the state the call left in the handle.
    int const e = errno;
    return {r, SSL_get_error(handle, r), e};
}

// A hold on the TLS connection for the length of a scope.
struct held {
    // The handle is null on a connection without TLS. Users test it and then take the plain path
    // or return, and the destructor gives back a hold only if one was taken.
    explicit held(secure_link& l) : link(l), handle(secure_lock_handle(l.handle, l.holds)) {}
    ~held() {
        if (handle)
            secure_unlock_handle(link.handle, link.holds);
    }
    held(held const&) = delete;
    held& operator=(held const&) = delete;
    secure_link& link;
    SSL* handle;
};

void trace_tls(char const* what, int fd, int code, char const* result_name, int result) {
    // Code 0 is SSL_ERROR_NONE, so successful calls leave no trace.
    if (!tracing || code == 0)
        return;
    std::ostringstream line;
    line << what << "[" << fd << "] " << code << result_name << result << "\n";
    std::cout << line.str() << std::flush;
}

direction wanted_direction(int code) {
    return code == SSL_ERROR_WANT_WRITE ? direction::writing : direction::reading;
}

// Waits for what a TLS call wants: true to call again, false for a
// time-out or a close (errno set); any other failure throws.
bool secure_wait(std::atomic<int> const* field, int code, unsigned long timeout, char const* where) {
    // Of the errors socket_wait() reports, only a time-out and a close are ordinary ends for the
    // caller; EIO or ENOTCONN, for instance, becomes an exception.
    if (socket_wait(field, wanted_direction(code), timeout))
        return true;
    if (would_block(errno) || errno == EBADF)
        return false;
    throw error(where, errno);
}

// What the outcome of one TLS read or write asks of its caller.
enum class tls_next {
    done,     // the call did its work: its result counts
    again,    // call it again (after the wait it asked for)
    ended,    // the TLS connection ended or broke; the error queue is cleared
    waited,   // the wait it asked for ended without readiness (errno set)
    system,   // a system call failed: tls_result::error says which
};

// Judges one TLS read or write: a want-read or want-write is waited for,
// up to `timeout` microseconds (0: no limit), an interrupted call is
// made again, and any other failure throws.
tls_next judge(tls_result const& t, std::atomic<int> const* field, unsigned long timeout,
               char const* where) {
    switch (t.code) {
    case SSL_ERROR_NONE:
        return tls_next::done;
    case SSL_ERROR_SSL:
    case SSL_ERROR_ZERO_RETURN:
        // The queue belongs to the thread, not to the connection, so an error left in it could be
        // taken for that of a later TLS call.
        ERR_clear_error();
        return tls_next::ended;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:  // a TLS 1.3 key update may need to answer
    case SSL_ERROR_WANT_X509_LOOKUP:
    case SSL_ERROR_WANT_CONNECT:
    case SSL_ERROR_WANT_ACCEPT:
        return secure_wait(field, t.code, timeout, where) ? tls_next::again : tls_next::waited;
    case SSL_ERROR_SYSCALL:
        if (t.result < 0 && t.error == EINTR)
            return tls_next::again;
        return tls_next::system;
    default:
        secure_throw_error(t.code, where);
    }
}

// Calls `call` on the socket's current descriptor until it is done: at
// once again after EINTR, and, unless `nonblocking`, again once the
// descriptor is ready when the system would block, waiting up to
// `timeout` microseconds (0: no limit).  `call` answers a negative value
// with errno set for a failure.  The result is its last answer, or -1
// with errno: EBADF when the socket is closed, EAGAIN after the time-out.
template <typename Call>
auto retrying(std::atomic<int> const* field, direction d, bool nonblocking, unsigned long timeout,
              Call call) -> decltype(call(0)) {
    for (;;) {
        int const fd = field->load();
        if (fd < 0) {
            errno = EBADF;
            return -1;
        }
        auto const r = call(fd);
        // With `nonblocking` the call is made once and its answer goes back whatever errno says.
        if (r >= 0 || nonblocking)
            return r;
        if (errno == EINTR)
            continue;
        // When the wait fails, errno is the one socket_wait() set, so the -1 returned below
        // carries EAGAIN for a time-out or EBADF for a close. For other errors the wait is skipped
        // and the call's own errno survives.
        if (would_block(errno) && socket_wait(field, d, timeout))
            continue;
        return r;
    }
}

// Bytes that went out outweigh the failure: partial(300) is 300, while partial(0) is -1, so that
// "nothing sent" is not mistaken for a count. errno stays as the caller set it.
int partial(int total) { return total > 0 ? total : -1; }

// Sends every byte, waiting for room as long as `timeout` allows each
// time (0: no limit).  A refusal for lack of room is waited out, never
// passed on; a time-out, a close or a real error answers the count that
// went, or -1 when none did, with errno set.
int socket_send(secure_link* link, std::atomic<int> const* field, bool nonblocking,
                unsigned long timeout, char const* data, int size, char const* where) {
    if (size <= 0)
        return 0;
    int total = 0;
    if (link) {
        // Held across all retries, so the handle cannot be freed between two calls. A link without
        // a handle falls through to the plain loop below.
        held hold(*link);
        if (hold.handle) {
            for (;;) {
                tls_result const t = secure_call(
                    *link, hold.handle, [&](SSL* h) { return SSL_write(h, data, size); });
                trace_tls("secure_send", field->load(), t.code, " w=", t.result);
                switch (judge(t, field, timeout, where)) {
                case tls_next::done:
                    total += t.result;
                    data += t.result;
                    size -= t.result;
                    if (size <= 0)
                        return total;
                    continue;
                case tls_next::again:
                    // OpenSSL wants an unfinished SSL_write repeated with the same data and
                    // length; data and size therefore change only after a call that is done.
                    continue;
                case tls_next::ended:
                    // The TLS layer leaves no errno for an ended connection, so it is reported
                    // like a broken pipe.
                    errno = EPIPE;
                    return partial(total);
                case tls_next::waited:
                    return partial(total);
                case tls_next::system:
                    ERR_clear_error();
                    errno = t.error ? t.error : EPIPE;
                    return partial(total);
                }
            }
        }
    }
    while (size > 0) {
        // The lambda captures data and size by reference and so sends what is left. Of 5000 bytes
        // with 3000 accepted, the next call offers 2000, with a fresh time-out; if that one
        // expires, the answer is 3000. MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a
        // SIGPIPE.
        ssize_t const r = retrying(field, direction::writing, nonblocking, timeout, [&](int fd) {
            return ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        });
        // Nonblocking mode makes one attempt, whose count may be less than size.
        if (nonblocking)
            return static_cast<int>(r);
        if (r < 0)
            return partial(total);
        total += static_cast<int>(r);
        data += r;
        size -= static_cast<int>(r);
    }
    return total;
}

int secure_recv(secure_link& link, SSL* handle, std::atomic<int> const* field,
                unsigned long timeout, char* buffer, int size) {
    for (;;) {
        tls_result const t =
            secure_call(link, handle, [&](SSL* h) { return SSL_read(h, buffer, size); });
        trace_tls("secure_recv", field->load(), t.code, " r=", t.result);
        switch (judge(t, field, timeout, "socket::read")) {
        case tls_next::done:
            return t.result;
        case tls_next::again:
            continue;
        case tls_next::ended:
            return 0;
        case tls_next::waited:
            return -1;
        case tls_next::system:
            // A would-block that surfaces as a system error is treated like a want-read: wait,
            // then call again.
            if (t.result < 0 && would_block(t.error)) {
                if (socket_wait(field, direction::reading, timeout))
                    continue;
                return -1;
            }
            ERR_clear_error();
            errno = t.error;
            // A result of 0 without a failing call reads as end of stream, a negative one as an
            // error with the saved errno.
            return t.result < 0 ? -1 : 0;
        }
    }
}

int socket_recvfrom(std::atomic<int> const* field, bool nonblocking, unsigned long timeout,
                    char* buffer, int size, sockaddr* sender, socklen_t* length) {
    socklen_t l = 0;
    ssize_t const r = retrying(field, direction::reading, nonblocking, timeout, [&](int fd) {
        // recvfrom uses the length for input and output, so each attempt starts again from the
        // caller's full size.
        l = length ? *length : 0;
        return ::recvfrom(fd, buffer, static_cast<size_t>(size), MSG_DONTWAIT, sender,
                          sender ? &l : nullptr);
    });
    if (r >= 0 && length)
        *length = l;
    // The shutdown() in close() wakes a reader with 0 bytes; the descriptor being -1 tells this
    // apart from a real end of stream.
    if (r == 0 && field->load() < 0) {
        errno = EBADF;
        return -1;
    }
    return static_cast<int>(r);
}

// The server side of the handshake, bounded as a whole by `limit`
// microseconds, so a peer trickling bytes cannot stretch it.
void secure_accept_handle(secure_link& link, std::atomic<int> const* field, unsigned long limit,
                          char const* where) {
    held hold(link);
    if (!hold.handle)
        return;
    // Each wait gets only what is left of the limit: with 10 s allowed and 4 s used, the next one
    // may last 6 s.
    long long const deadline = now_us() + static_cast<long long>(limit);
    for (;;) {
        tls_result const t = secure_call(link, hold.handle, [](SSL* h) { return SSL_accept(h); });
        switch (t.code) {
        case SSL_ERROR_NONE:
            return;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE: {
            long long const remaining = deadline - now_us();
            if (remaining <= 0)
                throw error(where, ETIMEDOUT);
            if (socket_wait(field, wanted_direction(t.code), static_cast<unsigned long>(remaining)))
                continue;
            // The wait's EAGAIN would suggest trying again, so the end of the limit is raised as
            // ETIMEDOUT.
            throw error(where, would_block(errno) ? ETIMEDOUT : errno);
        }
        case SSL_ERROR_SYSCALL:
            if (t.result < 0 && t.error == EINTR)
                continue;
            ERR_clear_error();
            // With errno still 0 no system call failed, and the peer has simply gone away.
            if (t.error)
                throw error(where, t.error);
            throw error(where, "connection closed during the handshake");
        default:
            // including a refused handshake (SSL_ERROR_SSL)
            secure_throw_error(t.code, where);
        }
    }
}

// Best effort: our close_notify out within `limit`, nothing awaited from
// the peer, nothing thrown (a socket closes whatever its peer did).
void secure_shutdown_handle(secure_link& link, std::atomic<int> const* field,
                            unsigned long limit) {
    held hold(link);
    if (!hold.handle)
        return;
    long long const deadline = now_us() + static_cast<long long>(limit);
    for (;;) {
        tls_result const t = secure_call(link, hold.handle, [](SSL* h) { return SSL_shutdown(h); });
        // 0 means that our close_notify is out and the peer's has not arrived, which is enough
        // here; 1 means both have passed.
        if (t.result >= 0)
            break;
        long long const remaining = deadline - now_us();
        if ((t.code != SSL_ERROR_WANT_READ && t.code != SSL_ERROR_WANT_WRITE) || remaining <= 0 ||
            !socket_wait(field, wanted_direction(t.code), static_cast<unsigned long>(remaining)))
            break;
    }
    ERR_clear_error();
}

// One datagram, no retry and no wait: the system's answer.
int send_datagram(std::atomic<int> const& field, char const* data, int size,
                  address_base const& to) {
    int const fd = field.load();
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    // A negative size would become a huge size_t, so it is sent as an empty datagram instead.
    return static_cast<int>(::sendto(fd, data, static_cast<size_t>(size < 0 ? 0 : size),
                                     MSG_NOSIGNAL, to.get_sockaddr(), to.get_sockaddr_len()));
}

// Asks the system for the descriptor's real address family, since accept() and the addressed
// read() compare addresses with it. A negative descriptor or a failed query keeps the fallback.
int domain_of(int fd, int fallback) {
    int domain = 0;
    socklen_t length = sizeof domain;
    if (fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0)
        return domain;
    return fallback;
}

// Zero means "no limit" to the waits, which must not hold up close() or detach(); they use one
// second, 1000000 microseconds, instead.
unsigned long bounded(unsigned long timeout) { return timeout ? timeout : close_flush_limit; }

}  // namespace

// ---------------------------------------------------------------- holds

ssl_st* secure_lock_handle(ssl_st*& handle, int& holds) {
    // Looking up the handle and counting the hold happen under one guard, so the handle cannot be
    // freed between the two.
    os::interrupts_guard g;
    ssl_st* h = handle;
    if (h)
        ++holds;
    return h;
}

void secure_unlock_handle(ssl_st*& handle, int& holds) {
    ssl_st* last = nullptr;
    {
        os::interrupts_guard g;
        // The owner's hold and one reader make 2, and whoever leaves last reaches 0 and frees. A
        // count already at 0 is not decremented, and the handle is freed all the same.
        if (handle && (holds == 0 || --holds == 0)) {
            last = handle;
            handle = nullptr;
        }
    }
    // The handle was set to null under the guard, so no other thread can find it any more and
    // SSL_free can run outside.
    if (last)
        SSL_free(last);
}

void socket_trace(bool on) { tracing = on; }

void socket_stats(int& opened, int& adopted, int, int) {
    os::interrupts_guard g;
    opened = totals.opened;
    adopted = totals.adopted;
}

// ---------------------------------------------------------------- stream buffer

socket::outputter::outputter() { setp(put_, put_ + sizeof put_ - 1); }

socket::outputter::~outputter() = default;

// The link is stored for plain connections too; socket_send() finds out at each call whether it
// has a TLS handle.
void socket::outputter::bind(int descriptor, secure_link* link) {
    os::mutex_guard g(lock_);
    link_ = link;
    setp(put_, put_ + sizeof put_ - 1);  // nothing of an earlier connection
    descriptor_ = descriptor;
}

void socket::outputter::close(unsigned long limit) {
    // Getting the lock means no other thread is flushing, so the remaining text is sent here.
    // flush() takes lock_ again, as it does below overflow(), so the mutex must allow its owner to
    // lock it twice.
    if (lock_.trylock()) {
        flush(limit);
        descriptor_ = -1;
        lock_.unlock();
        return;
    }
    descriptor_ = -1;  // the flush in progress ends within one wait slice
    // Taken only to wait until the other thread has left flush(); afterwards nobody uses the
    // connection through this buffer.
    os::mutex_guard g(lock_);
}

int socket::outputter::sync() { return flush(0); }

socket::outputter::int_type socket::outputter::overflow(int_type c) {
    os::mutex_guard g(lock_);
    // A successful flush empties the put area, which guarantees room for c below. A failed one
    // answers eof, and the stream goes bad.
    if (descriptor_ < 0 || flush(0) != 0)
        return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

// Copies the put area piece by piece into out_, with a carriage return before each newline if
// translate_ is set, and sends every piece through socket_send(). With translation "a\nb" leaves
// as 4 bytes. Answers -1 when the buffer is unbound or a send fails.
int socket::outputter::flush(unsigned long timeout) {
    os::mutex_guard g(lock_);
    if (descriptor_ < 0)
        return -1;
    char* const end = pptr();
    char* sent_to = pbase();  // everything before it has left
    char* p = pbase();
    std::size_t gathered = 0;
    bool ok = true;
    try {
        while (p < end) {
            if (*p == '\n' && translate_)
                out_[gathered++] = '\r';
            out_[gathered++] = *p++;
            // One pass adds at most two bytes, so gathered goes from 2044 at the most to 2046, and
            // out_ must hold that many.
            if (gathered >= 2045 || p == end) {
                int const n = socket_send(link_, &descriptor_, false, timeout, out_,
                                          static_cast<int>(gathered), "socket::outputter::sync");
                if (n != static_cast<int>(gathered)) {
                    ok = false;
                    break;
                }
                sent_to = p;
                gathered = 0;
            }
        }
    } catch (error const&) {
        // A stream buffer reports failure by its result, so a TLS or socket exception ends as -1
        // and marks the stream bad.
        ok = false;
    }
    // Keep only what has not left, so a later flush sends nothing twice.
    std::size_t const kept = static_cast<std::size_t>(end - sent_to);
    // Source and target lie in the same array and may overlap, hence memmove. setp() then puts the
    // write position back to the start, and pbump() moves it behind the kept text.
    std::memmove(put_, sent_to, kept);
    setp(put_, put_ + sizeof put_ - 1);
    pbump(static_cast<int>(kept));
    return ok ? 0 : -1;
}

// ---------------------------------------------------------------- socket

socket::socket() : socket(std::string("empty")) {}

socket::socket(std::string const& name) : output(&buffer_), name_(name), serial_(next_serial()) {
    trace("socket::socket: ", -1, " idle");
}

socket::socket(std::string const& name, int descriptor, types type)
    : output(&buffer_), name_(name), serial_(next_serial()) {
    int n = descriptor >= 0 ? count(&counters::adopted) : totals.adopted;
    type_ = type;
    family_ = domain_of(descriptor, family_);
    // A negative descriptor is accepted and leaves the socket idle, ready for open() or attach().
    if (descriptor >= 0) {
        os::mutex_guard r(read_lock_);
        adopt(descriptor, type, "socket::socket", default_handshake_limit);
    }
    trace("socket::socket: ", descriptor, " a:" + std::to_string(n));
}

socket::socket(std::string const& name, secure_context& context)
    : output(&buffer_), name_(name), context_(&context), serial_(next_serial()) {
    trace("socket::socket(secure) ", -1, " idle");
}

socket::socket(std::string const& name, int descriptor, secure_context& context,
               unsigned long handshake_limit)
    : output(&buffer_), name_(name), context_(&context), serial_(next_serial()) {
    int n = descriptor >= 0 ? count(&counters::adopted) : totals.adopted;
    if (descriptor >= 0) {
        os::mutex_guard r(read_lock_);
        adopt(descriptor, tcp, "socket::socket(secure)", handshake_limit);
    }
    trace("socket::socket:(secure)", descriptor, " a:" + std::to_string(n));
}

socket::~socket() {
    trace("socket::~socket: ", descriptor_, "");
    // An exception leaving a destructor would end the program, so whatever close() raises is
    // dropped.
    try {
        close();
    } catch (...) {
    }
}

void socket::trace(char const* prefix, int descriptor, std::string const& suffix) const {
    if (!tracing)
        return;
    std::ostringstream line;
    line << prefix << name_ << "[" << serial_ << ":" << descriptor << "]" << suffix << "\n";
    std::cout << line.str() << std::flush;
}

// An early answer only: another thread may close right after the test, which is why the loops that
// follow read the descriptor again.
void socket::check_open(char const* where) const {
    if (descriptor_ < 0)
        throw error(where, "instance closed");
}

// Runs with read_lock_ held by the caller. On a failed handshake the socket returns to the closed
// state, but the descriptor itself is not closed and stays with whoever passed it in.
void socket::adopt(int descriptor, types type, char const* where, unsigned long handshake_limit) {
    type_ = type;
    family_ = domain_of(descriptor, family_);
    make_nonblocking(descriptor);
    // Set before the handshake, because SSL_set_fd and the waits read it from here.
    descriptor_ = descriptor;
    if (type == tcp && context_) {
        try {
            make_secure_handle(where);
            secure_accept_handle(link_, &descriptor_, handshake_limit, where);
        } catch (...) {
            release_secure_handle();
            descriptor_ = -1;
            throw;
        }
    }
    // Bound last, so stream output cannot get in between the handshake messages.
    buffer_.bind(descriptor, &link_);
}

void socket::make_secure_handle(char const* where) {
    if (!context_)
        return;
    SSL_CTX* ctx = context_->get_handle();
    SSL* h = ctx ? SSL_new(ctx) : nullptr;
    // Also the case of a context that has not been opened, whose get_handle() is null.
    if (!h) {
        ERR_clear_error();
        throw error(where, "cannot create a secure handle");
    }
    link_.handle = h;
    // This first hold is the owner's and is given back by release_secure_handle().
    link_.holds = 1;
    if (SSL_set_fd(h, descriptor_) != 1) {
        // The text is fetched before the release, since SSL_get_error still needs the handle.
        std::string text = secure_text(SSL_get_error(h, 0));
        release_secure_handle();
        throw error(where, text);
    }
    // Lets SSL_read carry on by itself after a record without application data instead of asking
    // to be called again.
    SSL_set_mode(h, SSL_MODE_AUTO_RETRY);
}

void socket::release_secure_handle() { secure_unlock_handle(link_.handle, link_.holds); }

void socket::open(connections family, types type) {
    os::mutex_guard s(state_lock_);
    if (descriptor_ != -1)
        throw error("socket open", "instance already open");
    family_ = family;
    type_ = type;
    int const fd = ::socket(family, type, 0);
    if (fd < 0)
        throw error("socket open");
    os::mutex_guard r(read_lock_);
    make_nonblocking(fd);
    descriptor_ = fd;
    if (type == tcp && context_) {
        try {
            make_secure_handle("socket::open(secure)");
        } catch (...) {
            // The descriptor was made here, so unlike in adopt() a failure has to close it as
            // well.
            descriptor_ = -1;
            ::close(fd);
            throw;
        }
    }
    buffer_.bind(fd, &link_);
    int const n = count(&counters::opened);
    trace("socket::open: ", fd, " o:" + std::to_string(n));
}

void socket::attach(int descriptor, types type, bool set_timeout, unsigned long timeout) {
    os::mutex_guard s(state_lock_);
    if (descriptor_ != -1)
        throw error("socket::attach", "instance already open");
    // Stored ahead of adopt(), because set_recv_timeout() refuses a closed instance.
    descriptor_ = descriptor;
    type_ = type;
    family_ = domain_of(descriptor, family_);
    if (set_timeout)
        set_recv_timeout(timeout);
    os::mutex_guard r(read_lock_);
    if (type == tcp) {
        int one = 1;
        if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one) != 0)
            std::cout << "setting SO_RCVLOWAT failed" << std::endl;
    }
    // The receive time-out also bounds the handshake; 0, which means no limit for reads, is
    // replaced by the default so that a silent peer cannot hold the handshake for ever.
    unsigned long const limit = recv_timeout_;
    adopt(descriptor, type, "socket::attach(secure)", limit ? limit : default_handshake_limit);
    int const n = count(&counters::adopted);
    trace("socket::attach: ", descriptor, " a:" + std::to_string(n));
}

// Hands the open descriptor to the caller, or -1 when there is none. There is no shutdown() as in
// close(), because that would act on the connection the new owner goes on using.
int socket::detach() {
    os::mutex_guard s(state_lock_);
    int const fd = descriptor_;
    if (fd < 0)
        return -1;
    // Pending text goes first, then the close_notify that ends the TLS stream, and only then is
    // the descriptor marked closed, since sending the notify still reads it.
    buffer_.close(bounded(write_timeout()));
    if (type_ == tcp)
        secure_shutdown_handle(link_, &descriptor_, bounded(write_timeout()));
    descriptor_ = -1;
    {
        // The new owner is alone on the descriptor once these are free.
        os::mutex_guard r(read_lock_);
        os::mutex_guard w(write_lock_);
    }
    if (type_ == tcp)
        release_secure_handle();
    int const n = count(&counters::detached);
    trace("socket::detach: ", fd, " d:" + std::to_string(n));
    return fd;
}

void socket::close() {
    os::mutex_guard s(state_lock_);
    // A second close() finds -1 and returns, so the destructor can call it in any state.
    int const fd = descriptor_;
    if (fd < 0)
        return;
    trace("socket::closing: ", fd, "");
    buffer_.close(bounded(write_timeout()));
    if (type_ == tcp)
        secure_shutdown_handle(link_, &descriptor_, bounded(write_timeout()));
    descriptor_ = -1;
    // Wakes the waits of other threads at once.  The descriptor itself is
    // closed only when they have left, so none of them can meet its
    // number reused by another socket.
    ::shutdown(fd, SHUT_RD);
    // The order is state_lock_, read_lock_, write_lock_, here as in detach(); taking them in
    // another order elsewhere could deadlock.
    os::mutex_guard r(read_lock_);
    os::mutex_guard w(write_lock_);
    if (type_ == tcp)
        release_secure_handle();
    ::close(fd);
    int const n = count(&counters::closed);
    trace("socket::close: ", fd, " c:" + std::to_string(n));
}

// Answers the byte count, 0 at the end of the stream, -1 with errno for a failure, a time-out or a
// close, and -2 for a type that is neither tcp nor udp.
int socket::read(char* buffer, int size) {
    check_open("socket::read");
    os::mutex_guard r(read_lock_);
    int result;
    if (type_ == tcp) {
        held hold(link_);
        if (hold.handle) {
            result = secure_recv(link_, hold.handle, &descriptor_, recv_timeout_, buffer, size);
        } else {
            result = static_cast<int>(
                retrying(&descriptor_, direction::reading, nonblocking_, recv_timeout_, [&](int fd) {
                    return ::recv(fd, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
                }));
            if (result == 0 && descriptor_ < 0) {  // woken by a close
                errno = EBADF;
                result = -1;
            }
        }
    } else if (type_ == udp) {
        // recvfrom needs somewhere to put the sender's address; this variant drops it.
        address_base sender(static_cast<connections>(family_));
        socklen_t length = sender.get_sockaddr_len();
        result = socket_recvfrom(&descriptor_, nonblocking_, recv_timeout_, buffer, size,
                                 const_cast<sockaddr*>(sender.get_sockaddr()), &length);
    } else {
        return -2;
    }
    if (result == 0)
        trace("socket::read: ", descriptor_, " remote closed");
    return result;
}

int socket::read(unsigned char* buffer, int size) {
    return read(reinterpret_cast<char*>(buffer), size);
}

int socket::read(char* buffer, int size, address_base& from) {
    check_open("socket::read");
    os::mutex_guard r(read_lock_);
    if (type_ != udp)
        throw error("socket::read", "not udp socket");
    // The address is written straight into `from`, so the holder must be of the socket's own
    // family.
    if (from.get_sockaddr_type() != family_)
        throw error("socket::read", "address family mismatch");
    socklen_t length = from.get_sockaddr_len();
    // Straight into the holder: an address keeps its validity flag.
    int const result = socket_recvfrom(&descriptor_, nonblocking_, recv_timeout_, buffer, size,
                                       const_cast<sockaddr*>(from.get_sockaddr()), &length);
    if (result == 0)
        trace("socket::read: ", descriptor_, " remote closed");
    return result;
}

int socket::read(unsigned char* buffer, int size, address_base& from) {
    return read(reinterpret_cast<char*>(buffer), size, from);
}

int socket::write(char const* data, int size) {
    check_open("socket::write");
    if (type_ == tcp) {
        os::mutex_guard w(write_lock_);
        return socket_send(&link_, &descriptor_, nonblocking_, write_timeout(), data, size,
                           "socket::write");
    }
    if (type_ == udp) {
        os::mutex_guard w(write_lock_);
        // Goes to the address last given to connect(). No wait is made for room, so a full send
        // buffer shows up as -1 with EAGAIN.
        return send_datagram(descriptor_, data, size, default_peer_);
    }
    return -2;
}

int socket::write(unsigned char const* data, int size) {
    return write(reinterpret_cast<char const*>(data), size);
}

int socket::write(char const* text) { return write(text, static_cast<int>(std::strlen(text))); }

int socket::write(char const* data, int size, address_base& to) {
    check_open("socket::write");
    if (type_ != udp)
        throw error("socket::write", "not udp socket");
    os::mutex_guard w(write_lock_);
    return send_datagram(descriptor_, data, size, to);
}

int socket::write(unsigned char const* data, int size, address_base& to) {
    return write(reinterpret_cast<char const*>(data), size, to);
}

int socket::accept(address_base& peer) {
    trace("socket::accept: ", descriptor_, "");
    if (peer.get_sockaddr_type() != family_)
        throw error("socket::accept", "address family mismatch");
    check_open("socket::accept");
    os::mutex_guard r(read_lock_);
    // The result is a bare descriptor that the caller owns; giving it to a socket constructor or
    // to attach() makes it nonblocking and starts TLS. The length is set afresh for each attempt,
    // because accept overwrites it.
    int const c = retrying(&descriptor_, direction::reading, nonblocking_, recv_timeout_, [&](int fd) {
        socklen_t length = peer.get_sockaddr_len();
        return ::accept(fd, const_cast<sockaddr*>(peer.get_sockaddr()), &length);
    });
    if (c < 0 && descriptor_ < 0)  // woken by a close
        errno = EBADF;
    return c;
}

void socket::connect(address_base to) {
    for (;;) {
        check_open("socket::connect");
        if (type_ == udp) {
            // For UDP only the default destination of write() is remembered; no system call is
            // made and the socket still receives from other senders.
            default_peer_ = to;
            return;
        }
        os::mutex_guard r(read_lock_);
        int const fd = descriptor_;
        if (fd < 0)
            throw error("socket::connect", "instance closed");
        if (::connect(fd, to.get_sockaddr(), to.get_sockaddr_len()) == 0)
            return;
        if (errno == EINTR)
            continue;
        // In nonblocking mode a connection still under way is raised too, as an error with
        // EINPROGRESS.
        if (nonblocking_ || errno != EINPROGRESS)
            throw error("socket::connect", errno);
        int waited = 0;
        // The receive time-out, not the send time-out, bounds the connection attempt.
        if (!socket_wait(&descriptor_, direction::writing, recv_timeout_)) {
            waited = errno;
            // An error or hang-up seen by the wait: the pending error says which.
            if (waited != EIO && waited != ENOTCONN)
                throw error("socket::connect", waited);
        }
        // Writability says only that the attempt is over. SO_ERROR says how: 0 for a connection,
        // or for instance ECONNREFUSED. If it has nothing to tell after a failed wait, the wait's
        // own error is raised.
        int pending = 0;
        socklen_t length = sizeof pending;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
            throw error("socket::connect", errno);
        if (pending != 0)
            throw error("socket::connect", pending);
        if (waited != 0)
            throw error("socket::connect", waited);
        return;
    }
}

template <typename Call>
void socket::settle(char const* where, Call call) {
    check_open(where);
    // Keeps close() from releasing the descriptor's number while the system call is using it.
    os::mutex_guard r(read_lock_);
    if (retrying(&descriptor_, direction::reading, false, recv_timeout_, call) == 0)
        return;
    // A close by another thread gets the same message as a socket that was closed from the start.
    if (descriptor_ < 0)
        throw error(where, "instance closed");
    throw error(where);
}

void socket::bind(address_base local) {
    settle("socket::bind",
           [&](int fd) { return ::bind(fd, local.get_sockaddr(), local.get_sockaddr_len()); });
}

void socket::listen(int backlog) {
    // Tested here as well as in settle(), so a closed UDP socket is reported as closed and not as
    // the wrong type.
    check_open("socket::listen");
    if (type_ == udp)
        throw error("socket::listen", "not tcp socket");
    settle("socket::listen", [&](int fd) { return ::listen(fd, backlog); });
}

void socket::set_option(options name, bool on) {
    // Held during the system call so that close(), which takes the same lock first, cannot free
    // the descriptor's number in the meantime; the setters below do the same.
    os::mutex_guard s(state_lock_);
    check_open("socket::set_option");
    int value = on ? 1 : 0;
    if (::setsockopt(descriptor_, SOL_SOCKET, name, &value, sizeof value) != 0)
        throw error("socket::set_option");
}

void socket::set_nonblocking(bool on) {
    // Decides only whether calls wait. The descriptor stays nonblocking even after `false`, and
    // the blocking behaviour then comes from the waits in retrying().
    nonblocking_ = on;
    int const fd = descriptor_;
    if (fd >= 0)
        make_nonblocking(fd);
}

void socket::set_tcp_option(tcp_options name, unsigned long value) {
    os::mutex_guard s(state_lock_);
    check_open("socket::set_option");
    int v = static_cast<int>(value);
    if (::setsockopt(descriptor_, IPPROTO_TCP, name, &v, sizeof v) != 0)
        throw error("socket::set_option");
}

void socket::set_linger(bool on, int seconds) {
    os::mutex_guard s(state_lock_);
    check_open("socket::set_linger");
    linger l{on ? 1 : 0, seconds};
    if (::setsockopt(descriptor_, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
        throw error("socket::set_linger");
}

// Kept in the member alone and applied by socket_wait(), so it affects calls that start later. It
// takes no lock itself, since attach() calls it with state_lock_ held.
void socket::set_recv_timeout(unsigned long microseconds) {
    check_open("socket::set_recv_timeout");
    recv_timeout_ = microseconds;
}

void socket::set_send_timeout(unsigned long microseconds) {
    os::mutex_guard s(state_lock_);
    check_open("socket::set_send_timeout");
    // Split into seconds and the rest: 2500000 becomes 2 s and 500000 microseconds.
    timeval t{static_cast<time_t>(microseconds / 1000000),
              static_cast<suseconds_t>(microseconds % 1000000)};
    if (::setsockopt(descriptor_, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t) != 0)
        throw error("socket::set_send_timeout");
    // Remembered only after the system has accepted it, so the member and the socket option agree.
    send_timeout_ = microseconds;
}

}  // namespace lum::tcpip
