// The bases of every port-function handler: a serial handler and an
// optional filter on a port's serial stub, a network handler on its
// network stub.  Each holds three out-connections that its stub installs
// when the handler is registered; the stub owns them.  Everything here
// runs on the serial controller's event loop thread.
#pragma once

#include "lum/buffers/buffers.h"
#include "lum/callbacks/callbacks.h"
#include "lum/os/mutex.h"
#include "lum/serial/message.h"
#include "lum/tcpip/address.h"

namespace lum::serial {

class controller;

// A buffer towards the device or the network.
using data_connection = callbacks::functor_1<buffers::handle&>;
// A buffer towards the network with its destination (null: the peer).
using addressed_connection = callbacks::functor_2<buffers::handle&, tcpip::address*>;
// A status message; answers the receiver's result.
using status_connection = callbacks::functor_1_w_ret<message&, int>;

// The serial-side logic of a port function.  A buffer of fill 0 given to
// serial_data_in is an idle tick (every 100 ms of line silence).
class serial_handler {
public:
    serial_handler() = default;
    virtual ~serial_handler() = default;
    serial_handler(serial_handler const&) = delete;
    serial_handler& operator=(serial_handler const&) = delete;

    virtual void update() = 0;
    virtual void finalise() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual int status_message_in(message& m) = 0;
    virtual void serial_data_in(buffers::handle& h) = 0;   // read from the device
    virtual void net_data_in(buffers::handle& h) = 0;      // from the network side

    // To the device, towards the network, to the stub.  Without a
    // connection the data calls do nothing and the status call answers 0.
    void serial_data_out(buffers::handle& h);
    void net_data_out(buffers::handle& h);
    int status_message_out(message& m);

    void set_connections(data_connection const* serial_out, data_connection const* net_out,
                         status_connection const* status_out);

private:
    data_connection const* serial_data_out_ = nullptr;   // not owned
    data_connection const* net_data_out_ = nullptr;
    status_connection const* status_message_out_ = nullptr;
};

// Frames the serial byte stream between the serial handler and the
// network.  serial_data_in gets what the handler sends towards the
// network (fill 0: the read time-out expired); net_data_in gets network
// data before the handler does.
class filter_handler {
public:
    filter_handler() = default;
    virtual ~filter_handler() = default;
    filter_handler(filter_handler const&) = delete;
    filter_handler& operator=(filter_handler const&) = delete;

    virtual void update() = 0;
    virtual void finalise() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void net_data_in(buffers::handle& h) = 0;
    virtual void serial_data_in(buffers::handle& h) = 0;
    virtual int status_message_in(message& m) = 0;

    // Towards the network, to the serial handler, to the stub.  Without a
    // connection the data calls do nothing and the status call answers 1.
    void net_data_out(buffers::handle& h);
    void serial_data_out(buffers::handle& h);
    int status_message_out(message& m);

    void set_connections(data_connection const* net_out, data_connection const* serial_out,
                         status_connection const* status_out);

private:
    data_connection const* net_data_out_ = nullptr;   // not owned
    data_connection const* serial_data_out_ = nullptr;
    status_connection const* status_message_out_ = nullptr;
};

// The network-side logic of a port function.
class network_handler {
public:
    network_handler() = default;
    virtual ~network_handler() = default;
    network_handler(network_handler const&) = delete;
    network_handler& operator=(network_handler const&) = delete;

    virtual void update() = 0;
    virtual void finalise() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // True when its addresses follow the controller's loopback address.
    virtual bool get_use_loopback() = 0;
    // From the network, with the sender where the transport has one;
    // fill 0 and no address: a tick.
    virtual void net_data_in(buffers::handle& h, tcpip::address* from) = 0;
    virtual void serial_data_in(buffers::handle& h) = 0;
    virtual int status_message_in(message& m) = 0;
    // May an outgoing connection be opened now: fills the local address
    // (bound when valid and not zero), the remote one and the retry delay
    // in microseconds (0: none).
    virtual bool connect(controller& c, tcpip::address& local, tcpip::address& remote,
                         unsigned long& retry_us) = 0;
    // Listen there (TCP handlers, at start).
    virtual bool listen(controller& c, tcpip::address& local) = 0;
    // False closes the incoming connection at once.
    virtual bool accept(tcpip::address const& peer) = 0;

    // To the network (null address: the connected peer), towards the
    // serial side, to the stub.  Without a connection the data calls do
    // nothing and the status call answers 1.
    void net_data_out(buffers::handle& h, tcpip::address* to);
    void serial_data_out(buffers::handle& h);
    int status_message_out(message& m);

    void set_connections(addressed_connection const* net_out, data_connection const* serial_out,
                         status_connection const* status_out);
    // The connections in place, so that a handler lent for a while can
    // be given its own back.
    addressed_connection const* net_connection() const { return net_data_out_; }
    data_connection const* serial_connection() const { return serial_data_out_; }
    status_connection const* status_connection_in_use() const { return status_message_out_; }

private:
    addressed_connection const* net_data_out_ = nullptr;   // not owned
    data_connection const* serial_data_out_ = nullptr;
    status_connection const* status_message_out_ = nullptr;
};

// A stub's registrations: identifier 0 always means none.
struct serial_handler_wrap {
    int id;
    serial_handler* handler;   // owned by the stub or by the application
};
struct filter_handler_wrap {
    int id;
    filter_handler* filter;
};
struct network_handler_wrap {
    int id;
    network_handler* handler;
};

// Markers of a handler's critical sections.  All handlers run on one
// loop thread, so they hold no lock: other threads take the loop's guard.
class mutex_guard {
public:
    explicit mutex_guard(os::mutex&) {}
    mutex_guard(mutex_guard const&) = delete;
    mutex_guard& operator=(mutex_guard const&) = delete;
};
class mutex_unguard {
public:
    explicit mutex_unguard(os::mutex&) {}
    mutex_unguard(mutex_unguard const&) = delete;
    mutex_unguard& operator=(mutex_unguard const&) = delete;
};

}  // namespace lum::serial
