/*
 * Collects page output in a fixed block and passes it to server::write when the block fills or the
 * stream is flushed. set_request doesn't flush, so pending bytes go to the request that is set at
 * the next sync.
 */
#include "lum/web/streambuf.h"

#include "lum/web/server.h"

namespace lum::web {

streambuf::streambuf(std::size_t size) : buffer_(new char[size]), size_(size) {
    setp(buffer_.get(), buffer_.get() + size_ - 1);
}

streambuf::~streambuf() = default;

request* streambuf::set_request(request* current) {
    request* previous = request_;
    request_ = current;
    return previous;
}

int streambuf::sync() {
    std::ptrdiff_t pending = pptr() - pbase();
    if (server_ && request_ && pending > 0) {
        server_->write(*request_, pbase(), static_cast<unsigned>(pending));
        setp(buffer_.get(), buffer_.get() + size_ - 1);
    }
    return 0;
}

streambuf::int_type streambuf::overflow(int_type c) {
    sync();
    // Still full after sync means that no request took the bytes; starting over makes room for c.
    if (pptr() == epptr())
        setp(buffer_.get(), buffer_.get() + size_ - 1);
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

}  // namespace lum::web
