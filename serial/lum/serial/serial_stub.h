// The serial side of one port: the port's terminal device itself, with a
// registry of serial handlers and filters (one of each selected), the
// wiring between them, the controller and the device, the idle ticks of
// the handler and the read time-out of the filter, the port requests
// (500 to 509) and the re-opening of a device that failed.
//
// Data, status and timer work run on the loop's thread; start and stop
// take the loop's guard; the registry is used before the loop runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lum/async/core.h"
#include "lum/serial/async/port.h"
#include "lum/serial/handlers.h"
#include "lum/serial/serial_routing.h"

namespace lum::serial {

class serial_stub : public async::port {
public:
    // The transmit queue holds up to this many buffers.
    static constexpr int queue_limit = 40;
    // Milliseconds of line silence between the handler's idle ticks.
    static constexpr int idle_tick_ms = 100;
    // Milliseconds between attempts to open a device that failed.
    static constexpr int reopen_ms = 5000;
    // Milliseconds from start to the handler's start.
    static constexpr int first_event_ms = 1;

    // Inserts itself into the loop.
    serial_stub(configs::agent& agent, serial_routing& controller, lum::async::core& loop,
                buffers::pool& pool, os::mutex& mutex, int index, std::string const& name,
                std::string const& device);
    // Leaves the loop; the handlers it made go with it.
    ~serial_stub() override;

    // ---- registry
    // Makes and registers the built-in handler (filter) of that id unless
    // one is registered; false when there is none of that id.
    bool initialise_handler(int id);
    bool initialise_filter(int id);
    // The caller's object, which stays the caller's.
    void insert_custom_handler(int id, serial_handler& handler);
    void insert_custom_filter(int id, filter_handler& filter);
    serial_handler* get_handler(int id);
    filter_handler* get_filter(int id);
    // True for 0 and registered ids.
    bool query_handler(int id);
    bool query_filter(int id);
    // 0 selects none; an unknown id changes nothing and fails.
    bool select_handler(int id);
    bool select_filter(int id);
    int selected_handler_id() const { return handler_id_; }
    int selected_filter_id() const { return filter_id_; }

    // ---- life cycle: the device opens only at the handler's msg_port_open
    void start();
    void stop();
    // The port's record, then every registered handler, then every filter.
    void update();
    void finalise();
    int get_index() const { return index_; }

    // ---- from the controller
    // Network data: to the filter, else the handler, else dropped.
    void write(buffers::handle& h);
    // msg_baud_control is carried out here; anything else goes to the
    // filter, then to the handler, whose result is answered (1 without).
    int status_message_in(message& m);

    // ---- the handlers' and filters' connections
    void serial_data_out(buffers::handle& h);
    void net_data_out(buffers::handle& h);
    void filter_data_to_net(buffers::handle& h);
    void filter_data_to_serial(buffers::handle& h);
    // Port requests 500 to 509 are carried out here (answer 1); anything
    // else is shown to the filter and answered by the controller.
    int status_message(message& m);

    void timeout() override;

protected:
    void read_data(buffers::handle& h) override;
    void on_error() override;
    // Not while the network side it sends to is backed off.
    bool reading_wanted() override;

private:
    using data_link = callbacks::member_translator<data_connection, serial_stub,
                                                   void (serial_stub::*)(buffers::handle&)>;
    using status_link =
        callbacks::member_translator<status_connection, serial_stub, int (serial_stub::*)(message&)>;

    void port_request(message& m);
    int baud_control(message& m);
    // The open the handler wants, with fresh countdowns.
    void open_device();
    void arm(int period_ms);
    void rearm();
    // A fill-0 buffer in `tick`; false when the pool has none.
    bool fresh_tick(buffers::handle& tick);
    void register_handler(int id, serial_handler& handler);
    void register_filter(int id, filter_handler& filter);

    configs::agent& agent_;
    serial_routing& controller_;
    lum::async::core& loop_;
    os::mutex& mutex_;
    int index_;

    std::vector<serial_handler_wrap> handlers_;
    std::vector<filter_handler_wrap> filters_;
    std::vector<std::unique_ptr<serial_handler>> own_handlers_;   // made here
    std::vector<std::unique_ptr<filter_handler>> own_filters_;
    serial_handler* handler_ = nullptr;   // selected, or none
    int handler_id_ = 0;
    filter_handler* filter_ = nullptr;
    int filter_id_ = 0;

    bool initialised_ = false;     // the handler's start ran since start()
    bool open_wanted_ = false;     // between msg_port_open and msg_port_close or stop
    int read_timeout_ = 0;         // milliseconds, 0 off
    int read_countdown_ = 0;       // milliseconds to the filter's time-out tick
    int tick_countdown_ = idle_tick_ms;   // milliseconds to the handler's idle tick
    int timer_period_ = 0;         // milliseconds last given to the loop's timer

    data_link serial_data_out_link_;
    data_link net_data_out_link_;
    status_link status_link_;
    data_link filter_to_net_link_;
    data_link filter_to_serial_link_;
};

}  // namespace lum::serial
