// Serial handler 2, the AT modem emulator: towards the terminal on the
// port it behaves like a Hayes-style modem.  Command lines are collected
// and interpreted (commands.cpp side: the built-in commands, S-registers,
// result codes and custom commands); a dial or an answer becomes a call
// that the network side (modem::net_pipe) carries over TCP, and the two
// talk only through status messages.  Time comes from the serial stub's
// idle ticks (ticks_per_second of them) and a one-second check on data
// arrival; no timer of its own.
#pragma once

#include <list>
#include <string>

#include "lum/buffers/buffers.h"
#include "lum/callbacks/callbacks.h"
#include "lum/configs/agent.h"
#include "lum/os/mutex.h"
#include "lum/serial/handlers.h"
#include "lum/serial/modem/commands.h"
#include "lum/serial/modem/data.h"
#include "lum/serial/modem/msec_clock.h"

namespace lum::serial::modem {

class emulator : public serial_handler {
public:
    static constexpr int line_size = 512;          // a line reaching it is dropped
    static constexpr std::size_t pending_limit = 10;   // buffers held while ringing
    static constexpr std::size_t unsolicited_limit = 16;   // blocks waiting
    static constexpr int max_rings = 11;           // then the caller is dropped
    static constexpr int ring_period_s = 3;

    // Takes no lock with the port's mutex: everything runs on the loop.
    emulator(configs::agent& agent, std::string const& port_name, os::mutex& mutex,
             buffers::pool& pool, int ticks_per_second);

    void update() override;
    void finalise() override;
    void start() override;
    void stop() override;
    // From the network side; 1 when an incoming call is taken.
    int status_message_in(message& m) override;
    // From the terminal; fill 0 is the stub's idle tick.
    void serial_data_in(buffers::handle& h) override;
    void net_data_in(buffers::handle& h) override;

    // ---- command side
    // 0 when the line ran to its end; 1 when it stopped early or was no
    // command line.
    int parse_line(char const* line, int length, bool respond);
    void generate_response(int code, bool respond);
    void local_echo(unsigned char const* bytes, int length);
    void save_at_parameters();
    // Kept longest name first; the handler stays the caller's.
    void register_custom_command(char const* name, command_handler* handler);
    void cancel_custom_command();
    void register_atw_variable(PersistentVariableIf& v);
    void unregister_atw_variable(PersistentVariableIf const& v);
    // Run after AT&W changed the stored settings; the caller's.
    void register_write_callback(callbacks::functor_0* callback);

    // ---- calls
    void set_modem_state(modem_states m);
    void set_line_state(line_states s);
    void check_control_lines();
    void timeout(bool data_arrived, bool tick);
    void handle_unsolicited();
    // A block of lines for the terminal while idle; without force none
    // is queued while a call is in progress.  Loop thread, or under the
    // loop's guard.
    void inject_unsolicited(std::list<std::string>& lines, bool force);
    void send_pending_queue();

    // Tests move the clock of the one-second check.
    void set_clock(msec_clock& clock) { clock_ = &clock; }
    data& settings() { return settings_; }
    std::size_t pending() { return pending_.size(); }
    bool custom_pending() const { return pending_command_ != nullptr; }

private:
    // Command-line collection.
    void collect(unsigned char const* bytes, int length);
    void execute(int buffer);
    void custom_byte(unsigned char byte);
    void online_data(buffers::handle& h);
    // One segment of a line, after its clean-up.
    int parse_segment(std::string const& segment, bool respond);
    int parse_token(char const* text, int length, bool respond);
    int parse_custom(char const* text, int length, bool respond, bool& taken);
    int parse_basic_commands(char const* text, int length, bool respond);
    int parse_answer(bool respond);
    int parse_dial_string(char const* text, int length);
    int parse_i_command(char const* text, int length, bool respond);
    int parse_s_register(char const* text, int length, bool respond);
    int parse_ampersand_commands(char const* text, int length);
    void hang_up(bool restore);
    void context_for(command_context& c) const;

    void send_text(std::string const& text);
    void send(int code, int arg1 = 0, int arg2 = 0);
    void release_pending();
    bool in_call() const;

    buffers::pool& pool_;
    buffers::queue pending_;                          // network data while ringing
    std::list<custom_command> custom_commands_;       // longest name first
    custom_command const* pending_command_ = nullptr; // none when idle
    callbacks::functor_0* write_callback_ = nullptr;  // not owned
    std::list<std::list<std::string>> unsolicited_;
    bool running_ = false;

    int ticks_per_second_;
    int tick_countdown_;          // ticks to the next second
    int guard_countdown_;         // fiftieths of a second of silence left
    int connect_countdown_ = 0;   // seconds left for the call to connect

    char lines_[2][line_size] = {};
    int line_lengths_[2] = {};
    int last_line_ = 0;           // the buffer of the last executed line
    int typed_ = 0;               // length of the line being typed
    int collect_state_ = 0;       // collection_states

    int ring_countdown_ = 0;      // ticks to the next ring
    std::uint64_t last_check_ms_ = 0;   // the last one-second check
    bool escape_armed_ = false;
    int escape_count_ = 0;
    bool hang_up_sent_ = false;   // a key abandoned the call being set up

    unsigned long last_signals_ = 0;   // control lines last read
    unsigned long raise_sent_;
    unsigned long drop_sent_;

    msec_clock* clock_;
    data settings_;
};

}  // namespace lum::serial::modem
