// Real peers for the networking tests: programs run beside the test,
// free loopback ports and TLS credentials made with the openssl command;
// and the where and what of the errors the tests provoke.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "lum/tcpip/error.h"
#include "support/checks.h"
#include "support/device.h"
#include "support/ports.h"

namespace lum::test {

// "where / what" of the networking error that `call` throws, or "nothing".
template <typename Call>
std::string raised(Call call) {
    try {
        call();
    } catch (lum::tcpip::error const& e) {
        return e.where() + " / " + e.reason();
    }
    return "nothing";
}

// The exit status of a shell command line.
inline int run(std::string const& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A shell command line run in the background; stopped when destroyed.
class child {
public:
    explicit child(std::string const& command) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0)
            throw std::runtime_error("fork");
    }
    ~child() {
        if (pid_ > 0)
            stop_child(pid_);
    }
    child(child const&) = delete;
    child& operator=(child const&) = delete;

    // The exit status, waiting for it.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

// True once something accepts TCP connections on the loopback port.
inline bool listening(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A CA, a server certificate it signed (RSA 2048, key apart and as a
// PKCS#12 file without password), a client certificate it signed and a
// self-signed stranger (EC), in a fresh folder.
struct credentials {
    std::string dir;
    std::string ca, server_cert, server_key, server_p12, locked_p12;
    std::string client_cert, client_key, stranger_cert, stranger_key;

    credentials() {
        char path[] = "/tmp/tls.XXXXXX";
        if (!::mkdtemp(path))
            throw std::runtime_error("mkdtemp");
        dir = path;
        ca = dir + "/ca.pem";
        server_cert = dir + "/server.pem";
        server_key = dir + "/server.key";
        server_p12 = dir + "/server.p12";
        locked_p12 = dir + "/locked.p12";
        client_cert = dir + "/client.pem";
        client_key = dir + "/client.key";
        stranger_cert = dir + "/stranger.pem";
        stranger_key = dir + "/stranger.key";
        std::string const ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        std::string const script =
            "set -e; cd " + dir + "; exec 2>openssl.log; "
            "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -subj /CN=test-ca -days 2; "
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1; "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2 -out server.pem; "
            "openssl pkcs12 -export -in server.pem -inkey server.key -certfile ca.pem -passout pass: -out server.p12; "
            "openssl pkcs12 -export -in server.pem -inkey server.key -passout pass:secret -out locked.p12; "
            "openssl req" + ec + " -keyout client.key -out client.csr -subj /CN=client; "
            "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -set_serial 3 -days 2 -out client.pem; "
            "openssl req -x509" + ec + " -keyout stranger.key -out stranger.pem -subj /CN=stranger -days 2";
        if (run("sh -c '" + script + "'") != 0)
            throw std::runtime_error("openssl could not make the test credentials");
    }
};

}  // namespace lum::test
