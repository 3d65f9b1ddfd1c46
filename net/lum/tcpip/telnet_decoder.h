// The telnet protocol as the server speaks it: command codes, and the
// decoder that takes what a client sends apart into data and commands.
#pragma once

#include <string>

namespace lum::tcpip {

namespace telnet {
enum codes : unsigned char {
    SE = 240,
    SB = 250,
    WILL = 251,
    WONT = 252,
    DO = 253,
    DONT = 254,
    IAC = 255,
};
enum option_codes : unsigned char {
    option_echo = 1,
    option_linemode = 34,
};
}  // namespace telnet

// Takes what a client sends apart into data bytes and commands, and
// answers the commands that need it.  Server echo is offered, the
// client's echo and line mode are refused, sub-negotiations and every
// other command are dropped.  A command cut between two reads is kept
// until it is complete.
class telnet_decoder {
public:
    // IAC DONT ECHO, IAC WILL ECHO: the session's first bytes.
    static constexpr unsigned char opening[6] = {telnet::IAC, telnet::DONT, telnet::option_echo,
                                                 telnet::IAC, telnet::WILL, telnet::option_echo};

    // Appends the data bytes to `data` (CR LF and CR NUL become CR, IAC
    // IAC the byte 255) and what to send back to `replies`.  True when a
    // command was completed.
    bool feed(unsigned char const* bytes, int n, std::string& data, std::string& replies);
    // Server echo has been agreed.
    bool echo_on() const { return echo_on_; }

private:
    enum class states { data, command, option, sub, sub_command };

    void option(unsigned char verb, unsigned char code, std::string& replies);

    states state_ = states::data;
    unsigned char verb_ = 0;  // WILL, WONT, DO or DONT awaiting its option
    bool echo_on_ = false;
    bool after_cr_ = false;   // the last data byte was a CR
};

}  // namespace lum::tcpip
