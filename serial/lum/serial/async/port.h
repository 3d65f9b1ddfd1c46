// One RS-232 device through the terminal interface, on an event loop:
// opened and configured from its stored settings, read into pool buffers,
// written from a transmit queue, its modem lines read and driven, its
// byte and line-error counters kept, flow back-off on its control lines.
// A derived class (the serial stub) takes the data and the failures.
//
// Everything runs on the loop's thread, except update_counters_and_state
// and finalise, which take the loop's guard when another thread calls
// them, and the counters in settings(), which any thread may read.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "lum/async/client.h"
#include "lum/buffers/buffers.h"
#include "lum/callbacks/callbacks.h"
#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/serial/async/port_data.h"

namespace lum::serial::async {

class port : public lum::async::client {
public:
    // (port name, set mask, clear mask): the input-lines callback adds and
    // removes signals of the reading; the output-lines callback sees the
    // raise and drop masks before the device and may change them.
    using line_callback = callbacks::functor_3<char const*, unsigned long&, unsigned long&>;

    // Registers the record "async-port-<name>".  A queue limit of -1
    // lets the transmit queue grow without limit.
    port(configs::agent& agent, buffers::pool& pool, std::string const& name,
         std::string const& device, int queue_limit);
    ~port() override;

    // Copies of the callbacks are kept; null leaves that one unset.
    void register_control_line_callbacks(line_callback const* input_lines,
                                         line_callback const* output_lines);

    // Opens with the stored settings; true when open.  A failure is
    // reported through errored() as well.
    bool start();
    void stop();
    // Hang-up on close off and the idle RTS and DTR levels, through a
    // descriptor of its own; nothing while open or when the device does
    // not open.
    void initial_state_setup();
    bool is_open() const { return fd_ >= 0; }

    // The serial parameters (serial_parameters): of the device while
    // open, else of the line settings in use until the next start.
    int get_parameter(int id);
    // False when the value is refused or the device refused it.
    bool set_parameter(int id, int value);

    // The signal word (signal_bits); 0 while closed.
    unsigned long get_modem_signals();
    // Raises and drops outputs on `fd` (-1: the port's own descriptor,
    // nothing while closed).  Only RTS and DTR reach the device.
    void set_modem_signals(unsigned long raise, unsigned long drop, int fd = -1);
    void backoff(bool on);
    // Drops what the device has received and not yet been read, and
    // what waits to be written to it.
    void purge(bool received, bool transmit);
    // Samples the signal snapshot and, while open, the line-error counters.
    void update_counters_and_state();

    // Queues the buffer for the device (packed), or drops it when closed
    // or when more than the queue limit wait already.  A buffer the device
    // takes whole at once stays in h, emptied, for the caller's next read
    // (buffers::handle::reuse_emptied).
    void write_data(buffers::handle& h);

    void update();
    // Writes the record; a change marked by the pages is applied.
    void finalise();

    port_data& settings() { return settings_; }
    port_data const& settings() const { return settings_; }
    std::string const& get_name() const { return settings_.name; }
    std::size_t queued() { return transmit_.size(); }
    std::ostream& port_print_header(std::ostream& out) const;

    bool get_event_set(int& fd, int& events) override;
    bool readable() override;
    bool writable() override;
    bool errored() override;

protected:
    // Every buffer read.
    virtual void read_data(buffers::handle& h) = 0;
    // Whether the device is read now: a derived class holds reads back
    // while what it reads cannot go on (the bytes wait in the driver).
    virtual bool reading_wanted() { return true; }
    // The device failed (a read of nothing, a read or write error, a
    // failed open).
    virtual void on_error() = 0;

    buffers::pool& pool_;

private:
    // The line settings in use, copied from the stored ones at each open.
    struct line_settings {
        int baud_rate;
        int data_bits;
        int stop_bits;
        int parity;
        int flow_control;
    };

    bool serial_open();
    bool write_now(buffers::handle& h);
    void set_idle_levels(int fd);
    void print(char const* text) const;
    int get_open_parameter(int id);
    bool set_open_parameter(int id, int value);
    void release_queue();

    buffers::queue transmit_;
    int queue_limit_;                         // buffers; -1 unlimited
    std::optional<line_callback> input_lines_;
    std::optional<line_callback> output_lines_;
    configs::element record_;
    int fd_ = -1;                             // -1 while closed
    port_data settings_;
    line_settings line_;
};

std::ostream& operator<<(std::ostream& out, port const& p);

}  // namespace lum::serial::async
