// One server's sessions: a TCP connection (accepted by the listener or
// made as a client) copied to and from the serial device by two threads.
#pragma once

#include <termios.h>

#include <atomic>

#include "lum/os/condition.h"
#include "lum/os/mutex.h"
#include "lum/os/thread.h"
#include "lum/serserver/params.h"
#include "lum/serserver/timing.h"
#include "lum/tcpip/address.h"
#include "lum/tcpip/socket.h"
#include "lum/tcpip/tcp_server.h"

namespace lum::serserver {

// A session ends by shutting its socket down and marking it ended; the
// serial descriptor and the socket are closed only once both copying
// threads have left their loops, so neither ever reads or writes a
// number that another open may have been given meanwhile.
class service : public lum::tcpip::tcp_server {
public:
    static constexpr int block_size = 2048;     // bytes per read and write
    static constexpr int backlog = 5;
    static constexpr int thread_stack = 2048;  // requested, bytes
    static constexpr int start_checks = 100;   // idle checks of start, stop, connect
    static constexpr int accept_checks = 50;

    service(serserver_params& params, int priority, timing const& waits = {});
    ~service() override;

    // Answers true when started (or already started); false leaves it stopped.
    bool start();
    void stop();
    void end_session();
    void client_connect();
    bool open_serial();
    void tcp_rx_thread();
    void term_rx_thread();

    // The peer of the session (a listener's), under the service's mutex.
    lum::tcpip::address peer();
    // Both copying threads wait on their conditions.
    bool idle();

protected:
    void accept(int fd, lum::tcpip::address& peer) override;
    void accept_again() override {}
    void close_all() override;

    // The service's only access to the serial device.  The base versions
    // use the platform's terminal calls (the C library's on the device).
    virtual int do_open(char const* path, int flags);
    virtual int do_close(int fd);
    virtual int do_tcgetattr(int fd, termios* attributes);
    virtual int do_tcsetattr(int fd, int when, termios* attributes);
    virtual int do_tcflush(int fd, int queue);
    // Up to len bytes once the minimum count has come or, after the first
    // byte, the inter-byte gap has passed; -1 when the session ended, the
    // line reported an error or hang-up, or the read failed.
    virtual int do_read(int& fd, unsigned char* buf, int len);
    virtual int do_write(int fd, unsigned char* buf, int len);

    serserver_params& params_;

private:
    // The session's two ends.  Each copying thread reads one and writes
    // what it read to the other.
    enum class side { network, serial };
    struct direction {
        side source;
        side sink;
        char const* thread;   // the name its error lines carry
    };
    static constexpr direction network_to_serial{side::network, side::serial, "tcp rx"};
    static constexpr direction serial_to_network{side::serial, side::network, "term rx"};

    // A copying thread's state, under the mutex; the buffer is its own.
    struct receiver {
        bool idle = false;      // waiting on its condition for a session
        bool copying = false;   // in its copying loop
        unsigned char buffer[block_size];
        lum::os::event::condition wake;
    };
    receiver& receiver_of(side source) { return source == side::network ? network_rx_ : serial_rx_; }

    // One thread's life: a session, the copy until it ends, the next one.
    void receive_loop(direction d);
    // With the mutex held: waits until a session is live; false when the
    // threads end.  The network side also makes a client's connections.
    bool await_session(side source, receiver& r);
    // One block from the source to the sink, counted as the source's;
    // false when either end failed or the session ended.
    bool copy_block(direction d, int fd, unsigned char* buffer);
    int read_block(side source, int fd, unsigned char* buffer);
    bool write_block(side sink, int fd, unsigned char* data, int size);

    bool session_open() const { return socket_.get_fd() >= 0 || serial_fd_ >= 0; }
    bool session_live() const { return socket_.get_fd() >= 0 && serial_fd_ >= 0 && !ended_; }
    bool idle_without_session() const { return network_rx_.idle && serial_rx_.idle && !session_open(); }
    // With the mutex held: closes the ended session once no thread copies.
    void release_if_unused();
    // Checks up to `checks` times, the mutex (held once) released between.
    template <typename Ready>
    bool wait_until(int checks, Ready ready, bool break_socket);
    // Every byte to the serial device; false when the session ended or
    // the device failed.
    bool write_serial(int fd, unsigned char* data, int size);
    void open_listener();
    void shutdown_socket();

    int priority_;
    timing waits_;
    lum::tcpip::address peer_address_;    // where a client connects
    bool client_mode_ = false;
    lum::tcpip::socket socket_{"SSCli"};
    lum::tcpip::address listen_address_;  // 0.0.0.0 on the configured port
    unsigned long allowed_host_ = 0;      // a listener's only peer; 0: any
    int serial_fd_ = -1;
    std::atomic<bool> ended_{false};      // the session is ending; its threads leave
    int wake_fd_ = -1;                    // eventfd: ends the copying threads' waits
    bool quit_ = false;          // the threads end (destructor)
    receiver network_rx_;        // the thread copying from the network
    receiver serial_rx_;         // the thread copying from the serial device
    lum::os::mutex mutex_;
    lum::os::thread<service> net_thread_;   // last: they end before the rest goes
    lum::os::thread<service> term_thread_;
};

}  // namespace lum::serserver
