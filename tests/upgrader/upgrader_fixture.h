// Shared by the upgrader's tests: images made by the python3 helper (its
// own header and hashlib digest, checked again with md5sum), the syslog
// lines a socat receiver on /dev/log got, a firmware partition file of the
// test's own, and the records of the simulated hardware in one order.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lum/platform/factory_model.h"
#include "lum/platform/hardware_sim.h"
#include "lum/platform/mtd_model.h"
#include "lum/platform/platform.h"
#include "lum/platform/watchdog_model.h"
#include "lum/upgrader/program.h"
#include "qvhw/ks8695.h"
#include "support/checks.h"
#include "support/device.h"

namespace upgradertest {

namespace sim = lum::platform::hardware::sim;
namespace mtd = lum::platform::mtd_model;
namespace watchdog = lum::platform::watchdog_model;
namespace up = lum::upgrader;

constexpr std::uint64_t block = up::block_size;

// The test's own scratch folder (the device's /tmp is its own).
inline std::string const folder = "/tmp/upgrader-test";

inline std::string bytes_of(std::string const& path) { return lum::test::read_file(path); }

inline void write_file(std::string const& path, std::string const& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `size` bytes of a seeded pattern (no run of one value that an erase or
// a lost write could pass for).
inline std::string pattern(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

inline std::string hex(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// An image of `payload` at `path`, made by the helper; its digest is
// checked with md5sum.
inline std::string make_image(std::string const& payload, std::string const& path) {
    write_file(path + ".payload", payload);
    std::string helper = lum::test::source_dir() + "/tests/upgrader/make_image.py";
    int rc = std::system(("/usr/bin/python3 " + helper + " " + path + ".payload " + path).c_str());
    EXPECT_EQ(rc, 0) << "make_image.py";
    ::unlink((path + ".payload").c_str());
    std::string image = bytes_of(path);
    EXPECT_EQ(image.size(), up::header_size + payload.size());
    std::string md5 = lum::test::command_output("{ head -c 112 " + path + "; tail -c +129 " +
                                                path + "; } | md5sum");
    EXPECT_EQ(md5.substr(0, 32), hex(image.substr(up::digest_offset, up::digest_size)))
        << "the helper's digest is not what md5sum says";
    return path;
}

// ---------------------------------------------------------------- syslog

struct syslog_line {
    int priority;
    std::string ident, text;
    bool operator==(syslog_line const& o) const {
        return priority == o.priority && text == o.text;
    }
};

inline std::ostream& operator<<(std::ostream& out, syslog_line const& l) {
    return out << "<" << l.priority << "> " << l.ident << ": " << l.text;
}

inline constexpr int info = 8 * 1 + 6;    // LOG_USER | LOG_INFO
inline constexpr int error = 8 * 1 + 3;   // LOG_USER | LOG_ERR

// socat receiving /dev/log into a file, for the whole test program.
class syslog_receiver {
public:
    syslog_receiver() {
        ::unlink(socket_path);
        ::unlink(file);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("socat", "socat", "-u", "UNIX-RECV:/dev/log,mode=666",
                     "OPEN:/tmp/upgrader-syslog,creat,append", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        struct stat st;
        lum::test::eventually([&] { return ::stat(socket_path, &st) == 0; });
    }
    ~syslog_receiver() { lum::test::stop_child(pid_); }

    // The datagrams received since the last call ("<14>Dec 26 12:00:00
    // ident: text", one after another), once at least `count` are there
    // (or 5 s passed): each is sent before the program goes on, socat
    // writes it when it comes.
    std::vector<syslog_line> take(std::size_t count = 0) {
        std::vector<syslog_line> lines;
        lum::test::eventually([&] {
            lines = parse(bytes_of(file));
            return lines.size() >= seen_ + count;
        });
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(seen_, lines.size())));
        seen_ += lines.size();
        return lines;
    }

private:
    static std::vector<syslog_line> parse(std::string const& fresh) {
        static const std::regex start(R"(<(\d+)>[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d ([^:]+): )");
        std::vector<syslog_line> lines;
        auto it = std::sregex_iterator(fresh.begin(), fresh.end(), start);
        for (; it != std::sregex_iterator(); ++it) {
            auto const& m = *it;
            std::size_t from = static_cast<std::size_t>(m.position() + m.length());
            auto next = std::next(it);
            std::size_t to = next == std::sregex_iterator() ? fresh.size()
                                                            : static_cast<std::size_t>(next->position());
            std::string text = fresh.substr(from, to - from);
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            lines.push_back({std::stoi(m[1]), m[2], text});
        }
        return lines;
    }

    static constexpr char const* socket_path = "/dev/log";
    static constexpr char const* file = "/tmp/upgrader-syslog";
    pid_t pid_ = -1;
    std::size_t seen_ = 0;
};

// ---------------------------------------------------------------- records

// What the status and signal LEDs show after a write of the GPIO data
// register: 3 when the first pin of the pair is lit, 2 the second, 0 none.
inline int led_mode(std::uint32_t data, unsigned first, unsigned second) {
    bool f = (data >> first) & 1, s = (data >> second) & 1;
    return f && s ? -1 : f ? 3 : s ? 2 : 0;
}

inline std::string leds(std::uint32_t data) {
    return "leds " + std::to_string(led_mode(data, 14, 15)) + "/" +
           std::to_string(led_mode(data, 6, 7));
}

inline std::string hex_offset(std::uint64_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

// The simulated hardware's records in their order, from the first unlock
// of the flash on: "leds S/G" (the LEDs as they stood when something else
// happened), "feed", "unlock 0x0 +0x20000", "erase 0x10000", "write
// 0x10000 +0x10000", a refused one with " refused".
inline std::vector<std::string> hardware_records(std::vector<std::uint64_t> const& feeds) {
    struct entry {
        std::uint64_t sequence;
        std::string text;
        bool led;
    };
    std::vector<entry> all;
    for (auto const& w : sim::register_writes())
        if (w.offset == qvhw::ks8695::gpio_data_register)
            all.push_back({w.sequence, leds(w.value), true});
    for (auto const& r : mtd::records()) {
        std::string t;
        switch (r.what) {
        case mtd::operation::unlock:
            t = "unlock " + hex_offset(r.offset) + " +" + hex_offset(r.length);
            break;
        case mtd::operation::erase: t = "erase " + hex_offset(r.offset); break;
        case mtd::operation::write:
            t = "write " + hex_offset(r.offset) + " +" + hex_offset(r.length);
            break;
        }
        if (r.error)
            t += " refused";
        all.push_back({r.sequence, t, false});
    }
    for (auto s : feeds)
        all.push_back({s, "feed", false});
    std::sort(all.begin(), all.end(),
              [](entry const& a, entry const& b) { return a.sequence < b.sequence; });
    auto first = std::find_if(all.begin(), all.end(),
                              [](entry const& e) { return e.text.rfind("unlock", 0) == 0; });
    std::vector<std::string> out;
    bool last_led = false;
    for (auto it = first; it != all.end(); ++it) {
        if (it->led && last_led)
            out.back() = it->text;   // the pins of one change, or two changes in a row
        else
            out.push_back(it->text);
        last_led = it->led;
    }
    return out;
}

// The records of `blocks` whole blocks of a payload of `payload` bytes.
inline std::vector<std::string> block_records(unsigned blocks, std::uint64_t payload) {
    std::vector<std::string> out;
    for (unsigned b = 0; b < blocks; ++b) {
        std::uint64_t at = b * block;
        out.push_back(b % 2 == 0 ? "leds 3/2" : "leds 2/3");
        out.push_back("feed");
        out.push_back("erase " + hex_offset(at));
        out.push_back("feed");
        out.push_back("write " + hex_offset(at) + " +" + hex_offset(std::min(block, payload - at)));
        out.push_back("feed");
    }
    return out;
}

inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          std::vector<std::string> const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The console's rows of progress marks for `blocks` blocks.
inline std::string marks(unsigned blocks) {
    std::string out;
    for (unsigned b = 1; b <= blocks; ++b) {
        out += "#";
        if (b % up::marks_per_line == 0)
            out += "\n";
    }
    return out;
}

// The completion line with its seconds made comparable.
inline std::string without_seconds(std::string text) {
    static const std::regex seconds("completed is \\d+ seconds");
    return std::regex_replace(text, seconds, "completed is N seconds");
}

// ---------------------------------------------------------------- files

// The image's reads as the system makes them, with the faults a test
// asks for.
class test_files : public up::image_files {
public:
    // A read that would reach past this many bytes of the file fails (EIO).
    std::uint64_t fail_beyond = UINT64_MAX;
    // Reads answer at most this many bytes.
    std::size_t most_per_read = SIZE_MAX;
    // Called after each read with the position it reached and how often
    // the file was rewound (programming rewinds it once).
    std::function<void(std::uint64_t position, int rewinds)> after_read;

    ssize_t read(int fd, void* buffer, std::size_t size) override {
        auto const at = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_CUR));
        size = std::min(size, most_per_read);
        if (at + size > fail_beyond) {
            errno = EIO;
            return -1;
        }
        ssize_t n = image_files::read(fd, buffer, size);
        if (after_read && n > 0)
            after_read(at + static_cast<std::uint64_t>(n), rewinds_);
        return n;
    }
    bool rewind(int fd) override {
        ++rewinds_;
        return image_files::rewind(fd);
    }

private:
    int rewinds_ = 0;
};

// ---------------------------------------------------------------- fixture

class upgrader_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { receiver_ = std::make_unique<syslog_receiver>(); }
    static void TearDownTestSuite() { receiver_.reset(); }

    void SetUp() override {
        std::system(("rm -rf " + folder + " && mkdir -p " + folder).c_str());
        sim::reset();
        watchdog::reset();
        lum::platform::factory_model::use_file();
        lum::platform::clear_recorded();
        use_partition(64 * block);
        receiver_->take();
        console_.str("");
        stdout_.clear();
        files_ = test_files{};
        program_.reset();
        events_.clear();
        platform_seen_ = 0;
        on_pause_ = nullptr;
    }

    void TearDown() override {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        program_.reset();
        mtd::reset();
        sim::reset();
        watchdog::reset();
        lum::platform::factory_model::use_file();
    }

    // A partition of `size` bytes that holds a pattern before the run.
    void use_partition(std::uint64_t size) {
        old_flash_ = pattern(static_cast<std::size_t>(size), 99);
        write_file(flash_file, old_flash_);
        mtd::use_file(flash_file, size);
    }

    // The partition as it must be: the old bytes, the first `erased`
    // blocks erased, the first `written` bytes of the payload over them.
    std::string flash_after(unsigned erased, std::string const& payload, std::size_t written) const {
        std::string out = old_flash_;
        std::fill_n(out.begin(), std::min<std::size_t>(erased * block, out.size()), '\xff');
        std::copy_n(payload.begin(), written, out.begin());
        return out;
    }

    up::options settings() {
        up::options o;
        o.pause = [this](unsigned long us) {
            catch_up();
            events_.push_back("wait " + std::to_string(us));
            if (on_pause_)
                on_pause_(us);
        };
        o.console_output = [this] {
            catch_up();
            events_.push_back("console");
        };
        o.files = &files_;
        return o;
    }

    // Runs the program with `args` after the program's name.
    int run(std::vector<std::string> args) {
        std::vector<std::string> words{"/bin/upgrader"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        program_ = std::make_unique<up::program>(console_, settings());
        lum::test::captured_output out;   // the board layer's own lines
        int status = program_->run(static_cast<int>(words.size()), argv.data());
        stdout_ = out.text();
        catch_up();
        return status;
    }

    // The platform calls recorded since the last event, as events.
    void catch_up() {
        auto calls = lum::platform::recorded();
        for (; platform_seen_ < calls.size(); ++platform_seen_)
            events_.push_back(calls[platform_seen_].name +
                              (calls[platform_seen_].detail.empty()
                                   ? ""
                                   : " " + calls[platform_seen_].detail));
    }

    bool recorded(std::string const& call) const {
        auto calls = lum::platform::recorded();
        return std::any_of(calls.begin(), calls.end(),
                           [&](auto const& c) { return c.name == call; });
    }

    // Where each feed of the watchdog falls among the hardware's records.
    std::vector<std::uint64_t> feed_sequences() const {
        std::vector<std::uint64_t> out;
        for (auto const& f : watchdog::feed_records())
            out.push_back(f.sequence);
        return out;
    }

    std::string final_leds() const {
        return leds(sim::register_value(qvhw::ks8695::gpio_data_register));
    }

    static inline std::unique_ptr<syslog_receiver> receiver_;
    static constexpr char const* flash_file = "/tmp/upgrader-test/mtd1";

    std::ostringstream console_;
    std::string stdout_;
    test_files files_;
    std::unique_ptr<up::program> program_;
    std::vector<std::string> events_;
    std::size_t platform_seen_ = 0;
    std::function<void(unsigned long)> on_pause_;
    std::string old_flash_;
};

}  // namespace upgradertest
