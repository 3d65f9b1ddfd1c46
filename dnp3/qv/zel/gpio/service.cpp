/*
 * Polls the digital inputs and outputs in its own thread and sends notifications when one changes.
 * init makes the points, update reads their settings, and start copies the outputs' default states
 * and begins the loop, so they must run in that order. Each pass reads the inputs, compares the
 * points with their last values, raises traps and DNP3 events through the outlets, writes changed
 * outputs and sends at most one e-mail. Wanted output states come in through the points' atomics;
 * labels and the long text are shared under text_mutex_.
 */
#include "qv/zel/gpio/service.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <iostream>

#include "lum/os/delay.h"
#include "lum/platform/gpio_model.h"
#include "lum/platform/hardware.h"

namespace qv::zel::gpio {

namespace {

namespace driver = lum::platform::gpio_model;
namespace hw = lum::platform::hardware;

constexpr int thread_priority = 80;
constexpr int thread_stack = 8192;
constexpr int niceness_step = -2;
constexpr unsigned long settle_us = 1000000;      // after an open
constexpr unsigned long retry_us = 10000000;      // after a failure
constexpr std::uint32_t closed_tenths_per_pass = 2;   // a pass is taken as 200 ms

char const* state_text(bool closed) { return closed ? "Closed" : "Open"; }

// Runs one notification; an exception from it is reported and polling
// goes on.
template <typename F>
void guarded(char const* what, F f) {
    // One failing outlet must not keep the pass from reaching the other points. Thread
    // cancellation is different and has to go on unwinding.
    try {
        f();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (std::exception const& e) {
        std::cout << "qv::brevo::gpio::service: " << what << " failed: " << e.what() << std::endl;
    } catch (...) {
        std::cout << "qv::brevo::gpio::service: " << what << " failed" << std::endl;
    }
}

}  // namespace

service::service(lum::configs::agent& agent, std::unique_ptr<outlets> out)
    : own_outlets_(std::move(out)),
      out_(*own_outlets_),
      data_(agent),
      wait_([](unsigned long us) { lum::os::delay(us); }) {}

service::service(lum::configs::agent& agent, outlets& out)
    : out_(out), data_(agent), wait_([](unsigned long us) { lum::os::delay(us); }) {}

service::~service() {
    // The thread uses fd_, so it is ended before the descriptor is closed.
    thread_.erase();
    if (fd_ >= 0)
        hw::close(fd_);
}

void service::init(int inputs, int outputs) {
    inputs_ = std::make_unique<point[]>(static_cast<std::size_t>(inputs));
    input_count_ = inputs;
    for (int i = 0; i < inputs; ++i)
        inputs_[i].init(input, data_.agent, i);
    outputs_ = std::make_unique<point[]>(static_cast<std::size_t>(outputs));
    output_count_ = outputs;
    for (int i = 0; i < outputs; ++i)
        outputs_[i].init(output, data_.agent, i);
}

void service::update(bool second_pass) {
    lum::os::mutex_guard g(text_mutex_);
    for (int i = 0; i < input_count_; ++i)
        inputs_[i].update();
    for (int i = 0; i < output_count_; ++i)
        outputs_[i].update();
    data_.update(second_pass);
}

void service::finalise() {
    lum::os::mutex_guard g(text_mutex_);
    for (int i = 0; i < input_count_; ++i)
        inputs_[i].finalise();
    for (int i = 0; i < output_count_; ++i)
        outputs_[i].finalise();
    data_.finalise();
}

void service::import() {
    lum::os::mutex_guard g(text_mutex_);
    data_.import();
}

void service::start() {
    if (!has_gpio() || started_)
        return;
    started_ = true;
    // Done before the thread exists, so the first open_device already writes the default states.
    for (int i = 0; i < output_count_; ++i)
        outputs_[i].state = outputs_[i].default_state.load();
    thread_.insert("gpio ", *this, &service::loop, thread_priority, thread_stack, 0);
}

point* service::get_point(int type, int n) {
    if (n < 0 || n >= get_count(type))
        return nullptr;
    return type == input ? &inputs_[n] : &outputs_[n];
}

bool service::set_label(point& p, std::string const& text) {
    if (!valid_label(text))
        return false;
    lum::os::mutex_guard g(text_mutex_);
    p.label = text;
    return true;
}

void service::set_email_string(std::string const& text) {
    lum::os::mutex_guard g(text_mutex_);
    data_.email_string.set_data(text.c_str());
}

std::string service::label_of(point const& p) {
    // Returns a copy, because set_label may change the text as soon as the lock is released.
    lum::os::mutex_guard g(text_mutex_);
    return p.label;
}

// ---------------------------------------------------------------- the loop

void service::loop() {
    // the thread's own niceness; refused without the right, which is fine
    (void)::nice(niceness_step);
    try {
        for (;;)
            poll_once();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        std::cout << "qv::brevo::gpio::service: UHE" << std::endl;
    }
    std::cout << "qv::brevo::gpio::service: finished" << std::endl;
}

bool service::set_outputs(std::uint32_t mask) {
    driver::record r;
    r.outputs = mask;
    return hw::ioctl(fd_, driver::set_outputs, &r) == 0;
}

bool service::open_device() {
    fd_ = hw::open(driver::device, O_RDWR);
    if (fd_ < 0) {
        pause(retry_us);
        return false;
    }
    // Bit n stands for output n: with outputs 0 and 2 closed the mask is 1 + 4 = 5. Writing it on
    // each open gives a reopened device the wanted states again.
    std::uint32_t mask = 0;
    for (int n = 0; n < output_count_; ++n)
        if (outputs_[n].state)
            mask |= 1u << n;
    last_mask_ = mask;
    if (!set_outputs(mask)) {
        close_after_failure();
        return false;
    }
    pause(settle_us);
    return true;
}

void service::close_after_failure() {
    hw::close(fd_);
    pause(retry_us);
    fd_ = -1;
    // first_pass_ stays: a reopen raises nothing for unchanged points
}

// Serves inputs and outputs alike: closed is an input's reading or an output's wanted state, and
// the caller works out changed. E-mail only sets a bit in email_mask, so that several changes in
// one pass share a message. Toggles count closings alone, and disabled points are counted too.
void service::handle(point& p, int index, bool closed, bool changed, unsigned long& email_mask) {
    if (changed) {
        if (closed)
            ++p.toggles;
        bool const enabled = p.enabled;
        bool const snmp = enabled && fires(p.snmp_trigger, closed);
        bool const dnp3 = enabled && fires(p.dnp3_trigger, closed);
        bool const email = enabled && fires(p.email_trigger, closed);
        if (p.type == input)
            p.state = closed;   // an output's wanted state is its writers'
        // The limiter is shared with other notifications, so it is asked only when a trap is due.
        if (snmp && out_.can_event())
            guarded("trap", [&] { out_.snmp_trap(p, index); });
        if (dnp3)
            guarded("dnp3", [&] { generate_dnp3(p, index); });
        if (email)
            email_mask |= 1ul << index;
    }
    // Five passes with the point closed add 10 tenths, which is one second.
    if (p.state)
        p.closed_time += closed_tenths_per_pass;
}

void service::poll_once() {
    if (fd_ < 0 && !open_device())
        return;
    driver::record r;
    if (hw::ioctl(fd_, driver::read_inputs, &r) != 0) {
        close_after_failure();
        return;
    }
    unsigned long input_mail = 0;
    unsigned long output_mail = 0;
    for (int n = 0; n < input_count_; ++n) {
        point& p = inputs_[n];
        // Bit n is input n: a reading of 6 is binary 110, so inputs 1 and 2 are closed and input 0
        // is open.
        bool const closed = (r.inputs >> n) & 1u;
        // In the first pass each point counts as changed, so its starting state is notified too
        // where the trigger fits.
        handle(p, n, closed, first_pass_ || closed != p.state, input_mail);
    }
    std::uint32_t mask = 0;
    for (int n = 0; n < output_count_; ++n) {
        point& p = outputs_[n];
        // Read once, as other threads may change it at any moment. The event and the mask then
        // agree on one value, and a later change is found in the next pass.
        bool const wanted = p.state;
        bool const written = (last_mask_ >> n) & 1u;
        handle(p, n, wanted, first_pass_ || wanted != written, output_mail);
        if (wanted)
            mask |= 1u << n;
    }
    // The device is written only when a bit differs. last_mask_ follows after a successful write;
    // after a failure open_device builds it afresh.
    if (mask != last_mask_) {
        if (!set_outputs(mask)) {
            close_after_failure();
            return;
        }
        last_mask_ = mask;
    }
    if (input_mail || output_mail)
        guarded("e-mail", [&] { generate_email(input_mail, output_mail); });
    char byte;
    // The byte itself is not used; a failed read closes the device just as a failed ioctl does.
    if (hw::read(fd_, &byte, 1) < 0) {
        close_after_failure();
        return;
    }
    // Cleared only at the end of a full pass, so a first pass cut short by a failure is followed
    // by another first pass.
    first_pass_ = false;
}

// ---------------------------------------------------------------- notifications

void service::generate_dnp3(point& p, int index) { out_.dnp3_event(p, index); }

void service::generate_email(unsigned long inputs, unsigned long outputs) {
    std::string subject;
    std::string body;
    {
        // Labels are read directly because label_of takes this same lock. The text is finished
        // under the lock and sent after its release, so a slow send does not hold up set_label or
        // finalise.
        lum::os::mutex_guard g(text_mutex_);
        subject = out_.host_name() + " - GPIO - ";
        bool first = true;
        // Adds one changed point to the subject, which may end up as "host - GPIO - Input-1:
        // Closed, Output-2: Open".
        auto changed = [&](point& p) {
            if (!first)
                subject += ", ";
            first = false;
            subject += p.label + ": " + state_text(p.state);
        };
        for (int n = 0; n < input_count_; ++n)
            if ((inputs >> n) & 1ul)
                changed(inputs_[n]);
        for (int n = 0; n < output_count_; ++n)
            if ((outputs >> n) & 1ul)
                changed(outputs_[n]);
        out_.email_header(body);
        if (data_.email_include_string)
            body += "\nUser message:\n" + data_.email_string.text_ + "\n";
        body += "\n";
        // The body lists the enabled points whether they changed or not.
        auto line = [&](point& p) {
            if (p.enabled)
                body += p.label + ": " + state_text(p.state) + "\n";
        };
        for (int n = 0; n < input_count_; ++n)
            line(inputs_[n]);
        for (int n = 0; n < output_count_; ++n)
            line(outputs_[n]);
    }
    out_.send_email(subject, body);
}

}  // namespace qv::zel::gpio
