// The login dialogue of a terminal session, shared by the console and the
// telnet front end: fed with the bytes the user types, it echoes the name,
// never the password, and checks them through lum::acl::check_password.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "lum/acl/users.h"
#include "qv/zel/read_line.h"

namespace lum::command {

// Takes the first complete line (ended by CR, LF, CR LF or LF CR) out of
// input, without leading NUL bytes; false while no line is complete.
using qv::zel::read_line;

class login_dialogue {
public:
    enum results { pending, accepted, refused };

    struct settings {
        std::string service;              // "console", "Telnet"
        std::string origin;               // where the attempt comes from
        bool login_required = true;       // false: accepted without rights
        bool wait_for_return = true;      // a first line only opens the prompt
        bool delete_is_backspace = false; // byte 127 erases too
        unsigned long backoff_us = 3000000; // pause per failure so far
        // Pauses for the back-off (microseconds); lum::os::delay when empty.
        std::function<void(unsigned long)> sleep;
        // Drops what the user typed ahead, after a failed try.
        std::function<void()> discard_input;
    };

    login_dialogue(std::ostream& out, settings s);
    virtual ~login_dialogue();
    login_dialogue(login_dialogue const&) = delete;
    login_dialogue& operator=(login_dialogue const&) = delete;

    // Call once the greeting has been written.
    results start();
    // Handles what the user typed; the answer stays once it is not pending.
    results feed(unsigned char const* data, int n);
    results result() const { return result_; }
    // The logged-in identity once accepted; a context without rights
    // otherwise (also for a session that needs no login).
    lum::acl::context& context() { return context_; }

protected:
    // Echo of the name as it is typed; a front end may send it elsewhere.
    virtual void echo(char const* text);

private:
    enum modes { waiting_for_return, reading_name, reading_password };
    static constexpr std::size_t input_limit = 255;
    static constexpr int attempts = 3;

    void take(unsigned char c);
    void handle(std::string& line);
    void prompt();
    void fail();

    std::ostream& out_;
    settings settings_;
    modes mode_ = waiting_for_return;
    results result_ = pending;
    bool last_was_cr_ = false;
    unsigned char pair_ = 0;   // the byte that would complete a line-end pair
    int tries_ = attempts;
    int failures_ = 0;
    std::string input_;
    std::string name_;
    std::string password_;
    std::string line_;
    lum::acl::context context_;
};

// Overwrites the whole buffer of s, the spare room included, and empties it.
void wipe(std::string& s);

}  // namespace lum::command
