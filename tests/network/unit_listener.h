// A TCP listener on the unit, in the device's own namespace, standing in
// for one of its services (socat): it answers every connection with a tag
// and the address the connection came from, then closes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace lum::test::network {

// A listener that answers every connection with its tag and the address
// the connection came from, then closes.
inline std::vector<std::string> answering(int port, std::string const& tag) {
    return {"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr,fork",
            "SYSTEM:echo " + tag + " $SOCAT_PEERADDR"};
}

// The unit's own listener, in the device's namespace.
class unit_listener {
public:
    unit_listener(int port, std::string const& tag) {
        auto argv = answering(port, tag);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~unit_listener() {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    unit_listener(unit_listener const&) = delete;
    unit_listener& operator=(unit_listener const&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace lum::test::network
