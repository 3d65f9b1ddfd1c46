/*
 * Checks a login against a RADIUS server over UDP. RadiusAuth takes the lock and calls exchange,
 * which loads the dictionary, resolves the server, builds one request packet and sends it until an
 * answer is judged or the tries run out. A step that fails on the way ends the exchange early with
 * a result code. The settings in state() are shared by all threads: the dictionary path is guarded
 * by the exchange lock, while the wait function is atomic and can be changed without it.
 */
#include "qv/zel/radius/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <string_view>

#include "qv/zel/radius/address.h"
#include "qv/zel/radius/dictionary.h"
#include "qv/zel/radius/log.h"
#include "qv/zel/radius/packet.h"
#include "qv/zel/radius/pairs.h"

namespace qv::zel::radius {

namespace {

constexpr std::size_t user_name_limit = 31;
constexpr std::size_t password_text_limit = 63;
constexpr std::uint32_t nas_ip_address = 0xFFFFFFFF;
constexpr std::uint32_t nas_port = 12;

// A signal starts the poll over with the full time instead of counting as no answer; a timeout or
// another error gives false.
bool poll_wait(int fd, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do
        r = ::poll(&p, 1, milliseconds);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

struct settings {
    std::mutex exchange;  // one exchange at a time
    std::atomic<answer_wait> wait{&poll_wait};
    std::string dir = default_dictionary_dir;
    std::string file = default_dictionary_file;
};

settings& state() {
    static settings s;
    return s;
}

// Owns the descriptor. Copying is barred because two owners would close the same number twice;
// get() is negative when no socket could be made.
class socket_fd {
public:
    socket_fd() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~socket_fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    socket_fd(socket_fd const&) = delete;
    socket_fd& operator=(socket_fd const&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

value_pair string_pair(dictionary const& dict, std::uint32_t attribute, std::string_view value) {
    value_pair p = paircreate(dict, attribute);
    // Set here so that the pair's type does not depend on what paircreate chose.
    p.type = value_type::string;
    p.strvalue.assign(value.data(), value.size());
    return p;
}

value_pair number_pair(dictionary const& dict, std::uint32_t attribute, value_type type,
                       std::uint32_t value) {
    value_pair p = paircreate(dict, attribute);
    p.type = type;
    p.lvalue = value;
    return p;
}

// Wipes the pairs and the secret's copy however the exchange ends.
struct exchange_scope {
    pair_list pairs;
    std::array<std::uint8_t, packet_buffer_size> send{};
    std::array<std::uint8_t, packet_buffer_size> receive{};
    ~exchange_scope() {
        pairfree(pairs);
        OPENSSL_cleanse(send.data(), send.size());
    }
};

int exchange(char const* user, char const* password, char const* server, char const* secret,
             char const* extra, int* service_type) {
    std::string_view const secret_text = secret ? secret : "";
    dictionary dict;
    {
        settings& s = state();
        if (!dict.dict_init(s.dir, s.file))
            return auth_no_dictionary;
    }

    std::string_view const server_text = server ? server : "";
    std::size_t const colon = server_text.find(':');
    std::string const host(server_text.substr(0, colon));
    int port = 0;
    if (colon != std::string_view::npos)
        port = getport(std::string(server_text.substr(colon + 1)).c_str(), 0);
    // 0 means no port was found, as for "host", "host:" or an unknown service name. The system's
    // "radius" entry is tried next, then 1645.
    if (port == 0)
        port = getport("radius", default_auth_port);
    std::uint32_t const address = get_ipaddr(host.c_str());
    if (address == 0)
        return auth_bad_server;

    // Made before the first pair, so that each return below, and an exception too, runs its
    // cleanup.
    exchange_scope x;
    // The values go straight into their pairs: no text of the user's is
    // ever read as attribute syntax.
    std::string_view const name = user ? user : "";
    std::string_view const pass = password ? password : "";
    x.pairs.push_back(string_pair(dict, attr_user_name, name.substr(0, user_name_limit)));
    x.pairs.push_back(string_pair(dict, attr_user_password, pass.substr(0, password_text_limit)));
    x.pairs.push_back(number_pair(dict, attr_nas_ip_address, value_type::ipaddr, nas_ip_address));
    x.pairs.push_back(number_pair(dict, attr_nas_port, value_type::integer, nas_port));
    if (extra && *extra) {
        std::string error;
        if (!userparse(dict, extra, x.pairs, error)) {
            radlog(log_error, "%s", error.c_str());
            return auth_bad_attributes;
        }
    }

    socket_fd sock;
    if (sock.get() < 0)
        return auth_no_socket;

    request_state request;
    // The low 8 bits of the process id: 1234 gives 210. It stays the same for the life of the
    // process, so the random vector is what sets one exchange apart from the next.
    request.identifier = static_cast<std::uint8_t>(::getpid() & 0xFF);
    request.secret = secret_text;
    if (!random_vector(request.vector)) {
        radlog(log_error, "no random bytes for the request authenticator");
        return auth_no_socket;
    }
    std::size_t const length =
        rad_build_packet(x.pairs, request.identifier, request.vector, secret_text, x.send);
    // The packet is built, so the pairs with the password go now rather than staying through the
    // waits, which can take 4 times 5 seconds.
    pairfree(x.pairs);
    if (length == 0)
        return auth_bad_attributes;

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(address);
    answer_wait const wait = state().wait.load();
    // Each try sends the same bytes, and the request state does not change, so a late answer to an
    // earlier try can still be matched. A stray or discarded datagram uses up the try it arrived
    // in.
    for (int attempt = 0; attempt < send_tries; ++attempt) {
        if (attempt > 0)
            std::cout << "Re-sending request." << std::endl;
        ::sendto(sock.get(), x.send.data(), length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (!wait(sock.get(), answer_wait_ms))
            continue;
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        // MSG_DONTWAIT keeps this from blocking when the wait reported the socket readable but no
        // datagram can be taken.
        ssize_t const got = ::recvfrom(sock.get(), x.receive.data(), x.receive.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &from_size);
        if (got < 0)
            continue;
        // only the server we asked may answer
        if (from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port)
            continue;
        bytes const answer{x.receive.data(), static_cast<std::size_t>(got)};
        verdict v = result_recv(dict, answer, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port),
                                request, *service_type);
        // The verdict's number becomes the result code, so its values must agree with
        // auth_results.
        if (v != verdict::discard)
            return static_cast<int>(v);
    }
    return auth_no_answer;
}

}  // namespace

void set_answer_wait(answer_wait wait) {
    state().wait.store(wait ? wait : &poll_wait);
}

void set_dictionary(char const* dir, char const* file) {
    // Waits for a running exchange to end, since exchange reads dir and file under this lock.
    std::lock_guard g(state().exchange);
    state().dir = dir ? dir : default_dictionary_dir;
    state().file = file ? file : default_dictionary_file;
}

int RadiusAuth(char const* user, char const* password, char const* server, char const* secret,
               char const* extra, int* service_type) {
    // exchange dereferences the pointer, so a null one from the caller is replaced by this.
    int ignored = -1;
    std::lock_guard g(state().exchange);
    try {
        return exchange(user, password, server, secret, extra,
                        service_type ? service_type : &ignored);
    } catch (std::bad_alloc const&) {
        radlog(log_error, "no memory");
        return auth_no_memory;
    }
}

}  // namespace qv::zel::radius
