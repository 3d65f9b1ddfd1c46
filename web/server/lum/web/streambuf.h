// The output stream buffer behind lum::web::request::out: page output of
// the request being served, handed to the server core in blocks.
#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>

namespace lum::web {

class server;
class request;

class streambuf : public std::streambuf {
public:
    explicit streambuf(std::size_t size);
    ~streambuf() override;
    streambuf(streambuf const&) = delete;
    streambuf& operator=(streambuf const&) = delete;

    void set_server(server* owner) { server_ = owner; }
    // The request now being served (none between calls); answers the one
    // it replaces, so a nested call can put it back.
    request* set_request(request* current);

protected:
    // Hands pending bytes to the request; always 0.  Without a request
    // they wait for one.
    int sync() override;
    // Without a request to take a full buffer, its bytes are dropped.
    int_type overflow(int_type c) override;

private:
    std::unique_ptr<char[]> buffer_;
    std::size_t size_;             // bytes allocated; the put area is one less
    server* server_ = nullptr;     // not owned
    request* request_ = nullptr;   // not owned
};

}  // namespace lum::web
