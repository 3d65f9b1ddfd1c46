// What the RADIUS tests share: a freeradius of their own on 127.0.0.1
// (Debian's server, its configuration copied and trimmed into
// /run/sim/peers/radius, in a PID namespace of its own), its users, and
// the python3 responder that answers with malformed packets.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/checks.h"
#include "support/device.h"

namespace lum::test::radius {

inline constexpr char secret[] = "s3cret;with=odd,chars";
inline constexpr int server_port = 1812;

struct radius_user {
    char const* name;
    char const* password;
    int service_type;   // -1: none in the answer
};

// Known only to freeradius.
inline std::vector<radius_user> const& users() {
    static std::vector<radius_user> const list = {
        {"radadmin", "admin-pass", 6},
        {"radprompt", "prompt-pass", 7},
        {"radplain", "plain-pass", -1},
        {"pw16", "0123456789abcdef", -1},
        {"pw20", "0123456789abcdefghij", 6},
        {"pw40", "0123456789abcdefghij0123456789ABCDEFGHIJ", 6},
    };
    return list;
}

inline void write_file(std::string const& path, std::string const& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// A UDP port bound on 127.0.0.1 (/proc/net/udp of this namespace).
inline bool udp_bound(int port) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0100007F:%04X", port);
    std::string const table = read_file("/proc/net/udp");
    char any[16];
    std::snprintf(any, sizeof any, "00000000:%04X", port);
    return table.find(hex) != std::string::npos || table.find(any) != std::string::npos;
}

// A program run in a PID namespace of its own, killed with it.
class peer {
public:
    explicit peer(std::vector<std::string> command, bool own_namespace = true) {
        std::vector<std::string> argv;
        if (own_namespace)
            argv = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
        argv.insert(argv.end(), command.begin(), command.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~peer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    peer(peer const&) = delete;
    peer& operator=(peer const&) = delete;

private:
    pid_t pid_ = -1;
};

inline std::string const peer_dir = "/run/sim/peers/radius";

// Debian's freeradius on 127.0.0.1:1812 with a client entry for
// 127.0.0.1 and the users above (tests/daemon/radius_peer.sh).
class freeradius {
public:
    freeradius() {
        std::string table;
        for (auto const& u : users()) {
            table += std::string(u.name) + "\tCleartext-Password := \"" + u.password + "\"\n";
            if (u.service_type == 6)
                table += "\tService-Type = Administrative-User\n";
            else if (u.service_type == 7)
                table += "\tService-Type = NAS-Prompt-User\n";
            table += "\n";
        }
        write_file("/tmp/radius-test.users", table);
        write_file("/tmp/radius-test.secret", secret);
        server_ = std::make_unique<peer>(std::vector<std::string>{
            "/bin/bash", source_dir() + "/tests/daemon/radius_peer.sh", peer_dir,
            "/tmp/radius-test.secret", "/tmp/radius-test.users"},
            false);
        ready_ = eventually([] { return udp_bound(server_port); }, 60000);
    }
    // Gone with its port, so that the next one can take it.
    ~freeradius() {
        server_.reset();
        eventually([] { return !udp_bound(server_port); });
    }
    freeradius(freeradius const&) = delete;
    freeradius& operator=(freeradius const&) = delete;
    bool ready() const { return ready_; }
    std::string log() const { return read_file(peer_dir + "/log/radius.log"); }
    std::string secret_file() const { return "/tmp/radius-test.secret"; }

private:
    std::unique_ptr<peer> server_;
    bool ready_ = false;
};

}  // namespace lum::test::radius
