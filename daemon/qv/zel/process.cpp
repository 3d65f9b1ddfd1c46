#include "qv/zel/process.h"

#include <cxxabi.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>

#include "lum/bytes.h"
#include "lum/os/delay.h"

namespace qv::zel {

std::atomic<process_manager*> _process_manager{nullptr};

namespace {

using lum::bytes::get_le32;
using lum::bytes::put_le32;

char const spawner_path[] = "/tmp/proc-skt";

// Spawner records: opcode, a reserved byte, the request id, the body;
// integers little-endian, built and read byte by byte.
constexpr std::size_t opcode_offset = 0;
constexpr std::size_t id_offset = 2;
constexpr std::size_t body_offset = 6;
static_assert(body_offset + process::max_command + 1 == process_manager::record_size);
constexpr unsigned char op_start = 's', op_cancel = 'd', op_ack = 'a', op_result = 'r';

struct shared_timing {
    std::atomic<unsigned long> ack_wait_us{3000000};
    std::atomic<unsigned long> tick_us{1000000};
    std::atomic<unsigned long> reconnect_us{2000000};
} timing_now;

std::mutex creation;

process_manager& the_manager() {
    if (process_manager* m = _process_manager.load())
        return *m;
    std::lock_guard<std::mutex> g(creation);
    if (!_process_manager.load())
        _process_manager.store(new process_manager);   // lives as long as the process
    return *_process_manager.load();
}

// Holds a mutex and can give it up early.
class held {
public:
    explicit held(lum::os::mutex& m) : m_(m) { m_.lock(); }
    ~held() {
        if (locked_)
            m_.unlock();
    }
    void release() {
        m_.unlock();
        locked_ = false;
    }
    void take() {
        m_.lock();
        locked_ = true;
    }

private:
    lum::os::mutex& m_;
    bool locked_ = true;
};

}  // namespace

// ------------------------------------------------------------------ process

process::process() { the_manager().attach(*this); }

process::~process() { the_manager().detach(*this); }

std::uint32_t process::get_pid() const {
    lum::os::mutex_guard g(_process_manager.load()->lock_);
    return pid_;
}

std::int32_t process::get_retval() const {
    lum::os::mutex_guard g(_process_manager.load()->lock_);
    return result_;
}

bool process::start(char const* command, unsigned long limit_seconds, bool new_group) {
    std::size_t length = std::strlen(command);
    if (length > max_command) {
        // the text itself may hold secrets: only its size is reported
        std::cout << "process: refused a command of " << length << " characters (at most "
                  << max_command << ")" << std::endl;
        return false;
    }
    lum::os::mutex_guard own(lock_);
    process_manager& m = the_manager();
    held launcher(m.lock_);

    if (!m.run(*this, command)) {
        // The spawner never got it.  The shell runs without the launcher's
        // lock, so other commands and the spawner's answers go on meanwhile;
        // no pid of an earlier spawner run may pass for this one's.
        pid_ = 0;
        running_ = true;
        launcher.release();
        bool ran = child_.start(command, new_group);
        int status = ran ? child_.get_retval() : -1;   // -1 also for a signal
        launcher.take();
        running_ = false;
        result_ = status;
        return status >= 0;
    }

    unsigned long remaining = limit_seconds;
    bool ok = false;
    for (;;) {
        if (!running_) {
            ok = outcome_ == completed;
            break;
        }
        process_manager::timing t = process_manager::get_timing();
        unsigned long wait_us = pid_ == 0 ? t.ack_wait_us : limit_seconds ? t.tick_us : 0;
        if (done_.wait(wait_us, &m.lock_) || !running_)
            continue;
        if (pid_ == 0) {
            // Not acknowledged in time.  The spawner may still start it, so
            // it is cancelled and not run here as well.  A spawner that
            // does not answer would take every later command the same way:
            // the connection goes, and they run directly until a fresh one
            // is made.
            m.cancel(*this);
            m.drop_connection();
            result_ = -1;
            std::cout << "process: the spawner did not acknowledge a command: cancelled, "
                         "connection dropped"
                      << std::endl;
            break;
        }
        if (limit_seconds != 0 && --remaining == 0) {
            m.cancel(*this);
            result_ = -1;
            break;
        }
    }
    running_ = false;
    request_id_ = 0;
    return ok;
}

// ---------------------------------------------------------- process_manager

void process_manager::set_timing(timing const& t) {
    timing_now.ack_wait_us = t.ack_wait_us;
    timing_now.tick_us = t.tick_us;
    timing_now.reconnect_us = t.reconnect_us;
}

process_manager::timing process_manager::get_timing() {
    return {timing_now.ack_wait_us.load(), timing_now.tick_us.load(),
            timing_now.reconnect_us.load()};
}

process_manager::process_manager() {
    thread_.insert("proc", *this, &process_manager::loop, 90, 8192, 0);
}

void process_manager::attach(process& p) {
    lum::os::mutex_guard g(lock_);
    handles_.push_back(&p);
}

void process_manager::detach(process& p) {
    lum::os::mutex_guard g(lock_);
    handles_.remove(&p);
}

bool process_manager::write_record() {
    std::size_t done = 0;
    while (done < record_size) {
        ssize_t n = ::send(socket_, send_ + done, record_size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The stream may now hold part of a record: end it, so that the
            // reader reconnects and the spawner starts on a clean stream.
            ::shutdown(socket_, SHUT_RDWR);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool process_manager::run(process& p, char const* command) {
    lum::os::mutex_guard g(lock_);
    ++starts_;
    if (socket_ >= 0 && !dropped_) {
        std::uint32_t id = next_request_id_;
        std::memset(send_, 0, sizeof send_);
        send_[opcode_offset] = op_start;
        put_le32(send_ + id_offset, id);
        std::memcpy(send_ + body_offset, command,
                    std::min(std::strlen(command), process::max_command));
        if (write_record()) {
            // a record cut short is no request: the spawner acts on whole
            // records only, and the reader will find the connection broken
            next_request_id_ = id == 0xFFFFFFFFu ? 1 : id + 1;
            p.request_id_ = id;
            p.pid_ = 0;
            p.outcome_ = process::pending;
            p.running_ = true;
            return true;
        }
    }
    ++directs_;
    return false;
}

void process_manager::cancel(process& p) {
    lum::os::mutex_guard g(lock_);
    if (socket_ < 0 || dropped_)
        return;
    ++nacks_;
    std::memset(send_, 0, sizeof send_);
    send_[opcode_offset] = op_cancel;
    put_le32(send_ + id_offset, p.request_id_);
    write_record();
}

void process_manager::open_connection() {
    {
        lum::os::mutex_guard g(lock_);
        ++connects_;
    }
    // Connected without the launcher's lock: a spawner that does not
    // accept keeps only this thread waiting, and that for a second.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // also bounds the writes: a spawner that stops reading must not hold
    // the launcher for ever
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, spawner_path);
    auto length = static_cast<socklen_t>(std::strlen(spawner_path) + 2);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
        ::close(fd);
        return;
    }
    // The socket lies in /tmp: commands go only to a spawner of our own
    // user or root, never to whoever bound the path first.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != 0 && peer.uid != ::geteuid())) {
        if (!peer_refused_)
            std::cout << "process: " << spawner_path << " belongs to uid " << peer.uid
                      << ", not used" << std::endl;
        peer_refused_ = true;
        ::close(fd);
        return;
    }
    peer_refused_ = false;
    lum::os::mutex_guard g(lock_);
    socket_ = fd;
    received_ = 0;
}

void process_manager::drop_connection() {
    lum::os::mutex_guard g(lock_);
    if (socket_ < 0 || dropped_)
        return;
    // Only the reader closes the socket: the shutdown ends its read.
    dropped_ = true;
    ::shutdown(socket_, SHUT_RDWR);
}

bool process_manager::connected() {
    lum::os::mutex_guard g(lock_);
    return socket_ >= 0 && !dropped_;
}

void process_manager::set_next_request_id(std::uint32_t id) {
    lum::os::mutex_guard g(lock_);
    next_request_id_ = id == 0 ? 1 : id;
}

bool process_manager::connection_lost() {
    lum::os::mutex_guard g(lock_);
    ::close(socket_);
    socket_ = -1;
    received_ = 0;
    bool const dropped = dropped_;
    dropped_ = false;
    // Nobody will answer these any more; their callers must not wait.
    for (process* p : handles_)
        if (p->running_ && p->request_id_ != 0) {
            p->running_ = false;
            p->result_ = -1;
            p->outcome_ = process::lost;
            p->done_.signal();
        }
    return dropped;
}

void process_manager::handle_record() {
    lum::os::mutex_guard g(lock_);
    std::uint32_t id = get_le32(receive_ + id_offset);
    if (id == 0)
        return;   // never sent: idle handles hold 0
    unsigned char op = receive_[opcode_offset];
    for (process* p : handles_) {
        if (p->request_id_ != id)
            continue;
        if (op == op_ack) {
            ++acks_;
            p->pid_ = get_le32(receive_ + body_offset);
        } else if (op == op_result) {
            std::uint32_t status = get_le32(receive_ + body_offset);
            p->running_ = false;
            if (status == 0) {
                p->result_ = static_cast<std::int32_t>(get_le32(receive_ + body_offset + 4));
                p->outcome_ = process::completed;
                ++stops_;
            } else {
                p->result_ = static_cast<std::int32_t>(status);
                p->outcome_ = process::failed;
                ++errors_;
            }
            p->done_.signal();
        }
    }
}

void process_manager::loop() {
    try {
        while (!thread_.stop_requested()) {
            int fd;
            {
                lum::os::mutex_guard g(lock_);
                fd = socket_;
            }
            if (fd < 0) {
                open_connection();
                if (!connected())
                    lum::os::delay(get_timing().reconnect_us);
                continue;
            }
            // Only this thread reads and closes the socket, so fd stays valid.
            ssize_t n = ::read(fd, receive_ + received_, record_size - received_);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A spawner dropped for not answering gets one reconnect
                // period before it is tried again.
                if (connection_lost())
                    lum::os::delay(get_timing().reconnect_us);
                continue;
            }
            received_ += static_cast<std::size_t>(n);
            if (received_ == record_size) {
                handle_record();
                received_ = 0;
            }
        }
    } catch (abi::__forced_unwind&) {
        throw;   // erased: the thread unwinds
    } catch (...) {
        std::cout << "qv::brevo" << "::process_manager:: UHE!" << std::endl;
        std::cout << "qv::brevo" << "::process_manager:: done" << std::endl;
    }
}

void process_manager::stats(std::ostream& out) {
    lum::os::mutex_guard g(lock_);
    out << "Connects : " << connects_ << "\n"
        << "Starts   : " << starts_ << "\n"
        << "Stops    : " << stops_ << "\n"
        << "Acks     : " << acks_ << "\n"
        << "Nacks    : " << nacks_ << "\n"
        << "Errors   : " << errors_ << "\n"
        << "Directs  : " << directs_ << "\n";
}

void process_stats(std::ostream& out) {
    if (process_manager* m = _process_manager.load())
        m->stats(out);
}

}  // namespace qv::zel
