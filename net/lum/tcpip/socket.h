// One operating-system socket: TCP or UDP over IPv4, or a local socket,
// with microsecond time-outs, an output stream and optional TLS.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <ostream>
#include <streambuf>
#include <string>

#include "lum/os/mutex.h"
#include "lum/tcpip/address.h"
#include "lum/tcpip/error.h"

struct ssl_st;

namespace lum::tcpip {

class secure_context;

// A socket's TLS connection, shared with its stream buffer.  OpenSSL
// allows one call at a time on a connection: `calls` serialises them and
// is never held across a wait.
struct secure_link {
    ssl_st* handle = nullptr;
    int holds = 0;  // the creation hold plus one per call in progress
    os::mutex calls;
};

// Values go to the operating system unchanged.
enum types : int { tcp = 1, udp = 2 };  // stream, datagram
enum options : int { reuse_address = 2, keep_alive = 9 };  // SOL_SOCKET
enum tcp_options : int {                                   // IPPROTO_TCP
    no_delay = 1,
    keep_idle = 4,      // seconds
    keep_interval = 5,  // seconds
    keep_count = 6,
};

// The descriptor is always non-blocking; the library waits with poll in
// slices of at most 250 ms, so a close from another thread ends every
// wait at once or within one slice.
//
// Reads and writes answer end of stream as 0 and time-outs and transfer
// failures as -1 with errno (EAGAIN for a time-out, EBADF after a close
// from another thread); everything else throws lum::tcpip::error.
//
// Locks: state (open, attach, detach, close, options), read (reads,
// accept, connect, bind, listen) and write, taken in that order, so one
// thread may read while another writes and a third closes.
class socket {
public:
    // The stream buffer behind `output`: gathers up to 2047 characters
    // and sends them with every "\n" turned into "\r\n".
    class outputter : public std::streambuf {
    public:
        outputter();
        ~outputter() override;
        outputter(outputter const&) = delete;
        outputter& operator=(outputter const&) = delete;

        void bind(int descriptor, secure_link* link);
        // Sends what is pending, waiting at most `limit` microseconds,
        // then unbinds.  A flush of another thread that is stuck on a
        // peer which does not read is cut off rather than waited for.
        void close(unsigned long limit);

    protected:
        int sync() override;
        int_type overflow(int_type c) override;

    private:
        int flush(unsigned long timeout);

        std::atomic<int> descriptor_{-1};
        secure_link* link_ = nullptr;
        bool translate_ = true;
        char put_[2048];
        char out_[2048];
        os::mutex lock_;
    };

    // How long an adopted TLS connection may take for its handshake when
    // no receive time-out bounds it, in microseconds.
    static constexpr unsigned long default_handshake_limit = 5000000;

    socket();  // closed, named "empty"
    explicit socket(std::string const& name);
    // Adopts an open descriptor (one from accept, say).
    socket(std::string const& name, int descriptor, types type);
    socket(std::string const& name, secure_context& context);
    // Adopts an accepted descriptor and runs the server side of the TLS
    // handshake, for at most `handshake_limit` microseconds.  When that
    // fails it throws and the descriptor stays open, with the caller.
    socket(std::string const& name, int descriptor, secure_context& context,
           unsigned long handshake_limit = default_handshake_limit);
    virtual ~socket();
    socket(socket const&) = delete;
    socket& operator=(socket const&) = delete;

    virtual void open(connections family, types type);
    // Flushes (waiting at most the time-out, one second without one),
    // ends TLS and closes; nothing when closed.  Waits for the reads and
    // writes in progress on other threads, which end at once.
    virtual void close();
    // With a TLS context, the handshake runs here, bounded by `timeout`
    // or the default limit.  A failed handshake throws and leaves the
    // descriptor open, with the caller.
    virtual void attach(int descriptor, types type, bool set_timeout, unsigned long timeout);
    // Gives the descriptor up, still open; -1 when closed.
    virtual int detach();

    // Up to `size` bytes: the count, 0 at end of stream, -1 on time-out
    // or failure, -2 for a socket neither tcp nor udp.  A udp read takes
    // one datagram.
    virtual int read(char* buffer, int size);
    virtual int read(unsigned char* buffer, int size);
    // One datagram and its sender (udp only).
    virtual int read(char* buffer, int size, address_base& from);
    virtual int read(unsigned char* buffer, int size, address_base& from);
    // tcp: every byte; on a time-out or failure the count that went, or
    // -1 when none did.  udp: one datagram to the connected peer.
    virtual int write(char const* data, int size);
    virtual int write(unsigned char const* data, int size);
    virtual int write(char const* text);
    // One datagram (udp only).
    virtual int write(char const* data, int size, address_base& to);
    virtual int write(unsigned char const* data, int size, address_base& to);

    // The accepted descriptor (blocking, as the system gives it), or -1.
    virtual int accept(address_base& peer);
    // tcp: connects within the receive time-out; udp: stores the peer.
    virtual void connect(address_base to);
    virtual void bind(address_base local);
    virtual void listen(int backlog);

    virtual void set_option(options name, bool on);
    virtual void set_nonblocking(bool on);  // true: never wait
    virtual void set_tcp_option(tcp_options name, unsigned long value);
    virtual void set_linger(bool on, int seconds);
    // Bounds every wait, in microseconds; 0: no limit.
    virtual void set_recv_timeout(unsigned long microseconds);
    // Bounds the waits of writes instead, when not 0.
    virtual void set_send_timeout(unsigned long microseconds);

    int get_fd() const { return descriptor_.load(); }

private:
    void trace(char const* prefix, int descriptor, std::string const& suffix) const;
    // Makes the descriptor this socket's, non-blocking; with a TLS context
    // a tcp one then runs the server side of the handshake within
    // `handshake_limit` microseconds.  When that fails it throws and the
    // descriptor is the caller's again.  With the read lock held.
    void adopt(int descriptor, types type, char const* where, unsigned long handshake_limit);
    void make_secure_handle(char const* where);
    void release_secure_handle();
    unsigned long write_timeout() const {
        unsigned long const send = send_timeout_;
        return send ? send : recv_timeout_.load();
    }
    void check_open(char const* where) const;
    // bind and listen: again after a signal, and after a wait when the
    // system asks for one
    template <typename Call>
    void settle(char const* where, Call call);

    outputter buffer_;

public:
    std::ostream output;

private:
    std::string name_;
    std::atomic<int> descriptor_{-1};
    int family_ = ipv4;
    int type_ = tcp;
    bool nonblocking_ = false;
    address_base default_peer_;
    secure_context* context_ = nullptr;
    secure_link link_;
    // Set by one thread while another waits (a listener in accept, say).
    std::atomic<unsigned long> recv_timeout_{0};  // microseconds, 0: no limit
    std::atomic<unsigned long> send_timeout_{0};  // microseconds, 0: as recv_timeout_
    long serial_;
    os::mutex state_lock_;
    os::mutex write_lock_;
    os::mutex read_lock_;
};

// The holds on a TLS connection: a hold answers the connection (null
// when there is none) and keeps it alive; the last release frees it.
ssl_st* secure_lock_handle(ssl_st*& handle, int& holds);
void secure_unlock_handle(ssl_st*& handle, int& holds);

// A line on standard output for every step of every socket.
void socket_trace(bool on);
// Sockets opened and descriptors adopted so far.
void socket_stats(int& opened, int& adopted, int, int);

}  // namespace lum::tcpip
