#include "lum/command/login.h"

#include <cctype>
#include <cstring>

#include "lum/os/delay.h"

namespace lum::command {

namespace {

constexpr unsigned char backspace = 8;
constexpr unsigned char del = 127;

void wipe_spare(std::string& s) {
    std::size_t const size = s.size();
    s.resize(s.capacity());
    std::memset(&s[0] + size, 0, s.size() - size);
    s.resize(size);
}

}  // namespace

void wipe(std::string& s) {
    s.resize(s.capacity());
    if (!s.empty())
        std::memset(&s[0], 0, s.size());
    s.clear();
}

login_dialogue::login_dialogue(std::ostream& out, settings s)
    : out_(out), settings_(std::move(s)) {
    // Room for the longest line up front: the password never moves to a
    // new buffer and leaves no copy behind in freed memory.
    for (std::string* s : {&input_, &name_, &password_, &line_})
        s->reserve(input_limit + 1);
}

login_dialogue::~login_dialogue() {
    for (std::string* s : {&input_, &name_, &password_, &line_})
        wipe(*s);
}

void login_dialogue::echo(char const* text) { out_ << text; }

login_dialogue::results login_dialogue::start() {
    if (settings_.wait_for_return)
        mode_ = waiting_for_return;
    else if (!settings_.login_required)
        result_ = accepted;
    else
        prompt();
    return result_;
}

void login_dialogue::prompt() {
    out_ << "login: " << std::flush;
    mode_ = reading_name;
}

login_dialogue::results login_dialogue::feed(unsigned char const* data, int n) {
    // Each line is handled as soon as it is complete, so a password typed
    // ahead together with the name is never echoed as part of the name.
    // The echo of a chunk leaves in one piece, before any wait.
    for (int i = 0; i < n && result_ == pending; ++i) {
        take(data[i]);
        while (result_ == pending && read_line(input_, line_)) {
            wipe_spare(input_);
            handle(line_);
            wipe(line_);
        }
    }
    out_.flush();
    return result_;
}

void login_dialogue::take(unsigned char c) {
    if (c == del && settings_.delete_is_backspace)
        c = backspace;
    // The second byte of a CR LF or LF CR pair ends no second line.
    if (pair_ != 0) {
        bool const second = c == pair_;
        pair_ = 0;
        if (second) {
            last_was_cr_ = false;
            return;
        }
    }
    if (mode_ == reading_name) {
        if (c == '\r') {
            echo("\n");
            last_was_cr_ = true;
        } else if (c == '\n') {
            if (!last_was_cr_)
                echo("\n");
            last_was_cr_ = false;
        } else if (std::isprint(c)) {
            char const text[2] = {static_cast<char>(c), '\0'};
            echo(text);
            last_was_cr_ = false;
        }
    }
    if (c == backspace) {
        if (!input_.empty() && input_.back() != '\r' && input_.back() != '\n') {
            input_.back() = '\0';
            input_.pop_back();
            if (mode_ == reading_name)
                echo("\b \b");
        }
        return;
    }
    // What is typed beyond one line's worth is dropped: the dialogue keeps
    // no more than a line of someone else's input.
    if (c == '\r' || c == '\n') {
        input_ += static_cast<char>(c);
        pair_ = c == '\r' ? '\n' : '\r';
    } else if (std::isprint(c) && input_.size() < input_limit) {
        input_ += static_cast<char>(c);
    }
}

void login_dialogue::handle(std::string& line) {
    switch (mode_) {
    case waiting_for_return:
        if (!settings_.login_required) {
            out_ << "\n";
            result_ = accepted;
            return;
        }
        out_ << "\n\n";
        prompt();
        return;
    case reading_name:
        if (line.empty()) {
            if (--tries_ <= 0) {
                result_ = refused;
                return;
            }
            prompt();
            return;
        }
        name_ = line;
        out_ << "Password: " << std::flush;
        mode_ = reading_password;
        return;
    case reading_password: {
        out_ << "\n" << std::flush;  // the check may take a while
        password_ = line;
        lum::acl::context attempt;
        std::string service = settings_.service;
        std::string origin = settings_.origin;
        auto const answer =
            lum::acl::check_password(service, origin, name_, password_, attempt, true);
        wipe(password_);
        if (answer == lum::acl::accepted) {
            out_ << "\n";
            context_ = attempt;
            result_ = accepted;
            return;
        }
        fail();
        return;
    }
    }
}

void login_dialogue::fail() {
    ++failures_;
    unsigned long const pause = failures_ * settings_.backoff_us;
    out_.flush();
    if (settings_.sleep)
        settings_.sleep(pause);
    else
        lum::os::delay(pause);
    out_ << "Login failed.\n";
    if (settings_.discard_input)
        settings_.discard_input();
    if (--tries_ <= 0) {
        out_ << std::flush;
        result_ = refused;
        return;
    }
    prompt();
}

}  // namespace lum::command
