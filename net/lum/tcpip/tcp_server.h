// The base of a TCP service: one listening socket and one listener
// thread that hands every accepted connection to the subclass.
#pragma once

#include <string>

#include "lum/os/condition.h"
#include "lum/os/mutex.h"
#include "lum/os/thread.h"
#include "lum/tcpip/address.h"
#include "lum/tcpip/socket.h"

namespace lum::tcpip {

// open, close, open again (on another address, say) all use the one
// listener thread, started by the first open.  An exception on the
// listener thread is printed and the listener goes on.
class tcp_server {
public:
    tcp_server(std::string const& name, int backlog);
    // Stops the listener.  A subclass calls stop() first in its own
    // destructor, so the listener never calls into a half-destroyed object.
    virtual ~tcp_server();
    tcp_server(tcp_server const&) = delete;
    tcp_server& operator=(tcp_server const&) = delete;

    // Starts the listener on first use and opens the listening socket on
    // `local`.  Socket failures throw and leave the socket closed; when
    // the listener is busy on an open socket nothing happens.
    virtual void open(int priority, int stack_size, address& local, bool reuse, bool keep_alive);
    // close_all(), then closes the socket and waits for the listener to
    // go back to waiting for an open.
    virtual void close();
    // How long each accept wait lasts (the tick of accept_again), in
    // microseconds; open sets 0.5 s.
    void set_timeout(unsigned long microseconds);

protected:
    // On the listener thread, for each connection: the descriptor is the
    // subclass's from here on.
    virtual void accept(int descriptor, address& peer) = 0;
    // On the listener thread, after each accept wait without a connection.
    virtual void accept_again() {}
    // On the thread calling close(): end the subclass's connections.
    virtual void close_all() = 0;
    // Ends the listener thread for good and waits for it.
    void stop();

private:
    void listener();
    void serve();
    bool wait_idle();

    std::string name_;
    int backlog_;
    socket socket_;
    os::thread<tcp_server> thread_;
    bool started_ = false;  // the caller's flag: the thread has been started
    os::event::condition wake_;
    bool idle_ = false;      // under lock_: waiting for an open
    bool stopping_ = false;  // under lock_
    os::mutex lock_;
};

}  // namespace lum::tcpip
