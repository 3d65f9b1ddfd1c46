// The digital I/O service: the unit's inputs and outputs on the driver
// "/dev/zelgpio", polled by the thread "gpio ", the only user of the
// driver.  Other threads change an output by storing its point's wanted
// state; the next pass drives it.  Changes raise SNMP notifications,
// DNP3 events and e-mails by each point's triggers.
//
// One lock (text_mutex) guards the texts the web thread replaces (labels,
// the e-mail text) and the e-mail formatting; everything else other
// threads touch is an atomic word.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lum/os/mutex.h"
#include "lum/os/thread.h"
#include "qv/zel/gpio/data.h"
#include "qv/zel/gpio/outlets.h"
#include "qv/zel/gpio/point.h"

namespace qv::zel::gpio {

class service {
public:
    // Settings on `agent`, notifications to `out`: the daemon's own
    // outlets (owned), or a test's (not owned).
    service(lum::configs::agent& agent, std::unique_ptr<outlets> out);
    service(lum::configs::agent& agent, outlets& out);
    ~service();
    service(service const&) = delete;
    service& operator=(service const&) = delete;

    // Once, right after construction.
    void init(int inputs, int outputs);
    void update(bool second_pass);
    void finalise();
    void import();
    // With any point: outputs take their defaults, the thread starts.
    void start();
    // Ends the thread (the daemon's end, tests).
    void stop() { thread_.erase(); }

    bool has_gpio() const { return input_count_ + output_count_ > 0; }
    int get_count(int type) const { return type == input ? input_count_ : output_count_; }
    // None when n is outside 0 to count - 1.
    point* get_point(int type, int n);

    // Notifications of the loop (the SNMP notification goes to the
    // outlets as it is).
    void generate_dnp3(point& p, int index);
    void generate_email(unsigned long inputs, unsigned long outputs);

    // The one way to change a label: refused (false) with ';' or control
    // characters.
    bool set_label(point& p, std::string const& text);
    void set_email_string(std::string const& text);
    // Held while texts change and while an e-mail is formatted; readers
    // of labels on other threads (the MIB) copy them under it.
    lum::os::mutex& text_mutex() { return text_mutex_; }
    std::string label_of(point const& p);
    data& settings() { return data_; }

    // ---- the loop

    // The thread body: nice -2, then rounds for ever.  An exception that
    // escapes a round ends the thread with the "UHE" and "finished" lines.
    void loop();
    // One round: opens the device when it is closed (then sets the
    // outputs), reads the inputs, handles inputs and outputs, sets the
    // outputs, mails, and waits for the driver's next sampling period;
    // after a failure closes the device and waits 10 s.
    void poll_once();
    bool device_open() const { return fd_ >= 0; }

    // Tests: the waits of 1 s and 10 s (microseconds); default lum::os::delay.
    void set_wait(std::function<void(unsigned long)> wait) { wait_ = std::move(wait); }

private:
    bool open_device();
    void close_after_failure();
    bool set_outputs(std::uint32_t mask);
    // Steps 4a to 4e for one point found `closed`; `changed` as judged.
    void handle(point& p, int index, bool closed, bool changed, unsigned long& email_mask);
    void pause(unsigned long us) { wait_(us); }

    std::unique_ptr<outlets> own_outlets_;
    outlets& out_;
    lum::os::thread<service> thread_;
    std::unique_ptr<point[]> inputs_;
    int input_count_ = 0;
    std::unique_ptr<point[]> outputs_;
    int output_count_ = 0;
    data data_;
    lum::os::mutex text_mutex_{false};

    // The loop's own state.
    int fd_ = -1;
    std::uint32_t last_mask_ = 0;
    bool first_pass_ = true;
    bool started_ = false;
    std::function<void(unsigned long)> wait_;
};

}  // namespace qv::zel::gpio
