// The monitor program itself, started as the device starts it (inside
// this test's simulated device): its command line, the start-up lines of
// each kind of product, a store whose newest generation is damaged, and a
// console without a terminal.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "qv/zel/processes.h"
#include "qv/zel/version.h"
#include "daemon/monitor_process.h"
#include "support/checks.h"
#include "support/device.h"

namespace {

using namespace std::chrono;

// One run of monitor with /dev/null as its input and a pipe as its output.
class run {
public:
    // input: the descriptor the program reads (-1: /dev/null).
    explicit run(std::vector<std::string> args, std::string factory_data = "", int input = -1) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input >= 0 ? input : ::open("/dev/null", O_RDONLY), 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            if (!factory_data.empty())
                ::setenv("LUM_FACTORY_DATA", factory_data.c_str(), 1);
            std::string program = lum::test::monitor_path();
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        fd_ = out[0];
    }
    ~run() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Reads until the output holds `what` or `ms` pass.
    bool wait_for(std::string const& what, int ms = lum::test::patience_ms) {
        auto until = steady_clock::now() + milliseconds(ms);
        while (text_.find(what) == std::string::npos) {
            int left = static_cast<int>(duration_cast<milliseconds>(until - steady_clock::now()).count());
            if (left <= 0 || !read_some(left))
                return text_.find(what) != std::string::npos;
        }
        return true;
    }
    // The exit status once it ended by itself within the patience; -1
    // otherwise.
    int status() {
        while (read_some(lum::test::patience_ms)) {
        }
        int st = 0;
        ended_ = lum::test::eventually([&] { return ::waitpid(pid_, &st, WNOHANG) == pid_; });
        return ended_ && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // User and system time of the process so far, in clock ticks.
    long cpu_ticks() const { return lum::test::cpu_ticks(pid_); }
    std::string const& text() const { return text_; }

private:
    bool read_some(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            return false;
        text_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool ended_ = false;
    std::string text_;
};

void wipe_flash() {
    DIR* d = ::opendir("/etc/config");
    while (dirent* e = d ? ::readdir(d) : nullptr)
        if (e->d_name[0] != '.')
            ::unlink((std::string("/etc/config/") + e->d_name).c_str());
    if (d)
        ::closedir(d);
}

// The console loop has begun: start-up is complete.
constexpr char const* console_reached = "INIT: console: no terminal on standard input\n";

}  // namespace

TEST(Monitor, AWebOptionWithoutPathEndsWithStatusOne) {
    for (auto args : {std::vector<std::string>{"-w"}, {"-w", "/srv", "-web"}}) {
        run m(args);
        EXPECT_EQ(m.status(), 1) << m.text();
        EXPECT_NE(m.text().find("error: the web option needs a path.\n"), std::string::npos)
            << m.text();
    }
}

TEST(Monitor, StartUpLinesOfEachKindOfProduct) {
    struct row {
        int line;
        char const* board;          // factory data; empty for the default product
        char const* banner;
        std::vector<char const*> present;
        std::vector<char const*> absent;
    } const rows[] = {
        // the simulated device's default product: no WAN module, a clean start
        {__LINE__, "", "INIT: Quorvane Lomar\n", {},
         {"ERROR", "POST:", "Unable to select board"}},
        // a radio module: no manager for it in this firmware
        {__LINE__, "/etc/sim/boards/orlen", "INIT: ",
         {"ERROR: failed to find module, can recognise DSL module(s)\n",
          "POST: unknown module specification.\n"},
         {"Unable to select board"}},
        // a DSL module, powered by its boot loader: its manager says so
        // and the self test passes
        {__LINE__, "/etc/sim/boards/sarn-rev2", "INIT: ",
         {"DSL: bootloader started the DSL module\n"}, {"ERROR", "POST:"}},
        {__LINE__, "/etc/sim/boards/unknown", "INIT: ", {"Unable to select board\n"},
         {"ERROR: failed to find module"}},
    };
    for (auto const& r : rows) {
        wipe_flash();
        run m({"-w", "/web"}, r.board);
        ASSERT_TRUE(m.wait_for(console_reached)) << "row at line " << r.line << "\n" << m.text();
        EXPECT_EQ(m.text().find(r.banner), 0u) << "row at line " << r.line << "\n" << m.text();
        EXPECT_NE(m.text().find("INIT: firmware release 1.5.5.1 (Jan 13 2014)\n"),
                  std::string::npos)
            << "row at line " << r.line;
        for (char const* p : r.present)
            EXPECT_NE(m.text().find(p), std::string::npos)
                << "row at line " << r.line << ": " << p << "\n" << m.text();
        for (char const* a : r.absent)
            EXPECT_EQ(m.text().find(a), std::string::npos)
                << "row at line " << r.line << ": " << a << "\n" << m.text();
    }
}

TEST(Monitor, ADamagedNewestGenerationBootsFromThePreviousOne) {
    wipe_flash();
    // Two generations: the log size 100 kB, then 200 kB.
    auto contents = [] {
        std::vector<std::string> c;
        for (char const* f : {"/etc/config/zel.0", "/etc/config/zel.1", "/etc/config/zel.2"})
            c.push_back(lum::test::read_file(f));
        return c;
    };
    std::vector<std::string> before;
    for (char const* nv : {"e=1;r=100;i=10", "e=1;r=200;i=10"}) {
        before = contents();
        std::ostringstream out;
        lum::configs::agent store("/etc/config/zel", 3, 5000, true, false, true);
        lum::configs::element e(store, "sys-nv", "");
        store.read(out, false);
        e.set(nv);
        ASSERT_TRUE(store.write(out, false, false)) << out.str();
    }
    // The file the second save wrote; damage its middle.
    auto after = contents();
    int newest = 0;
    while (newest < 3 && after[newest] == before[newest])
        ++newest;
    ASSERT_LT(newest, 3);
    std::string path = "/etc/config/zel." + std::to_string(newest);
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "\xff\xff\xff\xff", 4, static_cast<off_t>(after[newest].size() / 2)), 4);
    ::close(fd);

    run m({});
    ASSERT_TRUE(m.wait_for(console_reached)) << m.text();
    std::string nv = lum::test::read_file("/etc/config/nv.conf");
    ASSERT_EQ(nv.size(), 12u);
    std::uint32_t size;
    std::memcpy(&size, nv.data() + 4, sizeof size);
    EXPECT_EQ(size, 100u * 1024) << m.text();
}

TEST(Monitor, AStoreThisFirmwareSavedKeepsTheGuestPassword) {
    wipe_flash();
    {
        std::ostringstream out;
        lum::configs::agent store("/etc/config/zel", 3, 5000, true, false, true);
        lum::configs::element version(store, "saved-configuration-version", "");
        lum::configs::element guest(store, "uid-200", "");
        version.set("1.5.5.1");
        guest.set(qv::zel::former_guest_digest);
        ASSERT_TRUE(store.write(out, false, false)) << out.str();
    }
    run m({});
    ASSERT_TRUE(m.wait_for(console_reached)) << m.text();
    EXPECT_EQ(m.text().find("purging"), std::string::npos) << m.text();
}

TEST(Monitor, AConsoleWithoutTerminalCostsNoProcessorTime) {
    // Input at its end (CI has none), and a terminal whose far side closed.
    for (bool hung_up : {false, true}) {
        wipe_flash();
        qv::zel::kill_process("/bin/dnsmasq", true, "test", false);
        std::remove("/var/run/dnsmasq.pid");
        int input = -1;
        if (hung_up) {
            int master, slave;
            ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            ::close(master);
            input = slave;
        }
        run m({}, "", input);
        if (input >= 0)
            ::close(input);
        ASSERT_TRUE(m.wait_for(console_reached)) << "hung up " << hung_up << "\n" << m.text();
        // The monitor thread's first periodic check (it starts the DNS
        // relay among its work) runs meanwhile; the console alone is
        // measured after it.
        ASSERT_TRUE(lum::test::eventually(
            [] { return qv::zel::check_process_by_pid_file("/var/run/dnsmasq.pid") != 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        long before = m.cpu_ticks();
        m.wait_for("never printed", 1000);
        // Ticks are 10 ms: a loop that made sessions at once would use most
        // of the second; the managers' own start-up work (slower under the
        // sanitizers) stays well below a quarter of it.
        constexpr long idle_ticks_at_most = 25;
        EXPECT_LE(m.cpu_ticks() - before, idle_ticks_at_most) << "hung up " << hung_up;
        EXPECT_EQ(m.text().find("cannot get terminal attributes"), std::string::npos)
            << "hung up " << hung_up << "\n" << m.text();
    }
}
