// What the AT command interpreter offers extensions: the result codes,
// the context a custom command's handler gets, and parsing aids (no
// state) for such handlers.
#pragma once

#include <string>

#include "lum/callbacks/callbacks.h"

namespace lum::serial::modem {

enum result_codes : int {
    result_ok = 0,
    result_connect = 1,
    result_ring = 2,
    result_no_carrier = 3,
    result_error = 4,
    result_unknown = 5,
    result_no_dialtone = 6,
    result_busy = 7,
    result_no_answer = 8,
    result_count = 9,
};

extern char const* const verbose_results[result_count];

// What a custom command's handler gets, and leaves.
struct command_context {
    static constexpr int name_size = 8;   // at most 7 characters and the NUL

    char port_name[name_size] = {};   // cut to its first 7 characters
    bool cancel = false;              // the pending command is being cancelled
    char const* text = nullptr;       // the token and the rest of its segment; one byte when pending
    int length = 0;
    char cr = 13;                     // S3
    char lf = 10;                     // S4
    bool quiet = false;
    bool verbose = true;
    std::string output;               // for the terminal

    void set_port_name(std::string const& name);
};

// Answers: command_pending keeps the command for the bytes that follow,
// command_error gives ERROR, command_not_mine leaves the token to the
// built-in commands; a positive count is the characters used.
enum custom_answers : int {
    command_not_mine = 0,
    command_error = -1,
    command_pending = -5,
};

using command_handler = callbacks::functor_1_w_ret<command_context&, int>;

struct custom_command {
    std::string name;
    command_handler* handler;   // not owned
};

// A decimal number at the start of the text: false when there is none;
// otherwise `value` := it and `position` += the characters read.
bool AtParseNumber(char const* text, int& value, int& position);

// What follows a command name of `name_length` characters.
enum command_forms : int {
    form_short = 0,   // the text is shorter than the name
    form_plain = 1,   // the name alone, or followed by another character
    form_set = 2,     // "=" with a value, or "=" at the end
    form_read = 3,    // "?"
    form_test = 4,    // "=?"
};
int AtParseCommand(unsigned int name_length, char const* text, unsigned int text_length,
                   int& position);

}  // namespace lum::serial::modem
