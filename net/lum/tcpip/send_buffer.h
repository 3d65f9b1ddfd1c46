// A stream buffer that gathers text and hands it to a sender at every
// flush.  When the sender fails the flush fails, so the stream it serves
// goes bad and takes no more output.
#pragma once

#include <functional>
#include <streambuf>
#include <string>
#include <utility>

namespace lum::tcpip {

class send_buffer : public std::streambuf {
public:
    using sender = std::function<bool(std::string const& text)>;

    explicit send_buffer(sender send) : send_(std::move(send)) {}
    send_buffer(send_buffer const&) = delete;
    send_buffer& operator=(send_buffer const&) = delete;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            pending_ += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(char const* s, std::streamsize n) override {
        pending_.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int sync() override {
        if (pending_.empty())
            return 0;
        bool const sent = send_(pending_);
        pending_.clear();
        return sent ? 0 : -1;
    }

private:
    sender send_;
    std::string pending_;
};

}  // namespace lum::tcpip
