/*
 * Separates telnet commands from user data in a byte stream and answers the echo and linemode
 * options. The parser keeps its state between calls, so a sequence may be split at any byte. Data
 * and replies are appended to the caller's strings, and sending the replies is left to the caller.
 */
#include "lum/tcpip/telnet_decoder.h"

namespace lum::tcpip {

constexpr unsigned char telnet_decoder::opening[6];

// Answers true when a command, option or subnegotiation was completed in this call; an escaped IAC
// does not count.
bool telnet_decoder::feed(unsigned char const* bytes, int n, std::string& data,
                          std::string& replies) {
    bool seen = false;
    for (int i = 0; i < n; ++i) {
        unsigned char const c = bytes[i];
        switch (state_) {
        case states::data:
            if (c == telnet::IAC) {
                state_ = states::command;
                after_cr_ = false;
            } else if (after_cr_ && (c == '\n' || c == '\0')) {
                after_cr_ = false;
            } else {
                after_cr_ = c == '\r';
                data += static_cast<char>(c);
            }
            break;
        case states::command:
            state_ = states::data;
            if (c == telnet::IAC) {
                data += static_cast<char>(c);  // the escaped data byte
            } else if (c == telnet::SB) {
                state_ = states::sub;
            } else if (c >= telnet::WILL) {
                verb_ = c;
                state_ = states::option;
            } else {
                seen = true;  // two-byte commands (IP, AYT, ...) are dropped
            }
            break;
        case states::option:
            option(verb_, c, replies);
            state_ = states::data;
            seen = true;
            break;
        case states::sub:
            if (c == telnet::IAC)
                state_ = states::sub_command;
            break;
        case states::sub_command:
            if (c == telnet::SE) {
                state_ = states::data;
                seen = true;
            } else {
                // An IAC pair or other command inside a subnegotiation does not end it; its
                // contents are skipped up to IAC SE.
                state_ = states::sub;
            }
            break;
        }
    }
    return seen;
}

void telnet_decoder::option(unsigned char verb, unsigned char code, std::string& replies) {
    auto reply = [&replies](unsigned char v, unsigned char o) {
        replies += static_cast<char>(telnet::IAC);
        replies += static_cast<char>(v);
        replies += static_cast<char>(o);
    };
    switch (verb) {
    case telnet::WILL:
        // Refuses these two offers; others get no answer. IAC WILL ECHO, for example, is answered
        // by IAC DONT ECHO.
        if (code == telnet::option_echo || code == telnet::option_linemode)
            reply(telnet::DONT, code);
        break;
    case telnet::WONT:
        if (code == telnet::option_echo) {
            reply(telnet::WILL, telnet::option_echo);
            echo_on_ = true;
        }
        break;
    case telnet::DO:
        // A repeated DO ECHO while echo is on stays unanswered, so the two ends cannot go on
        // acknowledging each other.
        if (code == telnet::option_echo && !echo_on_) {
            reply(telnet::WILL, telnet::option_echo);
            echo_on_ = true;
        } else if (code == telnet::option_linemode) {
            reply(telnet::WONT, telnet::option_linemode);
        }
        break;
    case telnet::DONT:
        if (code == telnet::option_echo) {
            reply(telnet::WONT, telnet::option_echo);
            echo_on_ = false;
        }
        break;
    default:
        break;
    }
}

}  // namespace lum::tcpip
