// The VT100 input filter, against our tables and against what real
// terminals send.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "lum/command/terminal/vt100.h"
#include "support/checks.h"
#include "support/device.h"

namespace {

using lum::command::terminal::VT100;
using bytes = std::string;

struct result {
    bool ok;
    bytes out;
    int in_left;
};

result filter(VT100& f, bytes const& in, int room = 256) {
    unsigned char out[256] = {};
    int in_len = static_cast<int>(in.size());
    int out_len = room;
    bool ok = f.Filter(reinterpret_cast<unsigned char const*>(in.data()), in_len, out, out_len);
    return {ok, ok ? bytes(reinterpret_cast<char*>(out), static_cast<std::size_t>(out_len)) : "",
            in_len};
}

bytes key(int code) { return bytes("\xff") + static_cast<char>(code); }

std::string hex(bytes const& b) {
    std::string s;
    char buf[4];
    for (unsigned char c : b) {
        std::snprintf(buf, sizeof buf, "%02x ", c);
        s += buf;
    }
    return s;
}

struct filter_case {
    int line;
    bytes in;
    int room;
    bool ok;
    bytes out;
    int in_left;
};

TEST(VT100, Sequences) {
    filter_case const cases[] = {
        {__LINE__, "\x1b[A", 256, true, key(72), 0},
        {__LINE__, "\x1b[B", 256, true, key(80), 0},
        {__LINE__, "\x1b[C", 256, true, key(77), 0},
        {__LINE__, "\x1b[D", 256, true, key(75), 0},
        {__LINE__, "\x1b[e", 256, true, key(79), 0},
        {__LINE__, bytes("\x1b[\0", 3), 256, true, key(71), 0},
        {__LINE__, "\x1b[2~", 256, true, key(82), 0},
        {__LINE__, "\x1b[3~", 256, true, key(83), 0},
        {__LINE__, "\x1bOP", 256, true, key(59), 0},
        {__LINE__, "\x1bOY", 256, true, key(68), 0},
        {__LINE__, "\x1bOZ", 256, true, key(104), 0},
        {__LINE__, "\x1bO1", 256, true, key(59), 0},
        {__LINE__, "\x1bO<", 256, true, key(94), 0},
        {__LINE__, "\x1bO-", 256, true, key(94), 0},
        {__LINE__, "\x1bOA", 256, true, key(72), 0},
        {__LINE__, "\x1bOC", 256, true, key(77), 0},
        // unknown: the byte is dropped, the sequence ends, the rest is plain
        {__LINE__, "\x1b[5~", 256, true, "~", 0},
        {__LINE__, "\x1b[2x", 256, true, "", 0},
        // a second ESC restarts the sequence
        {__LINE__, "\x1b\x1b[B", 256, true, key(80), 0},
        {__LINE__, "a\x7f" "b", 256, true, "a\bb", 0},
        {__LINE__, "x\xff", 256, true, "x\xff", 0},
        // Ctrl-D ends the input; inside a sequence it is just dropped
        {__LINE__, "\x04" "ab", 256, false, "", 2},
        {__LINE__, "\x1b[\x04" "a", 256, true, "a", 0},
        // what came before Ctrl-D is handed over first, Ctrl-D left unconsumed
        {__LINE__, "ls\r\x04" "x", 256, true, "ls\r", 2},
        // no room for a key code: nothing written, its last byte left over
        {__LINE__, "\x1b[A", 1, true, "", 1},
        {__LINE__, "abcd", 3, true, "abc", 1},
    };
    for (auto const& c : cases) {
        VT100 f;
        result r = filter(f, c.in, c.room);
        EXPECT_EQ(r.ok, c.ok) << "row at line " << c.line;
        EXPECT_EQ(hex(r.out), hex(c.out)) << "row at line " << c.line;
        EXPECT_EQ(r.in_left, c.in_left) << "row at line " << c.line;
    }
}

TEST(VT100, CarriesStateAcrossCalls) {
    VT100 f;
    EXPECT_EQ(hex(filter(f, "ab\x1b[").out), hex("ab"));
    EXPECT_EQ(hex(filter(f, "A").out), hex(key(72)));

    // Ctrl-D behind other bytes ends the following call
    result r = filter(f, "ok\x04" "zz");
    EXPECT_EQ(r.out, "ok");
    ASSERT_EQ(r.in_left, 3);
    r = filter(f, "\x04" "zz");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.in_left, 2);

    // a key that did not fit still comes out as the key, not as its letter
    r = filter(f, "\x1b[A", 1);
    ASSERT_EQ(r.in_left, 1);
    EXPECT_EQ(hex(filter(f, "A").out), hex(key(72)));
}

// ---- real peers

// "\E[A" and "^H" as terminfo writes them, into the bytes.
bytes terminfo_string(std::string const& s) {
    bytes out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'E' || c == 'e' ? '\x1b' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
        } else if (s[i] == '^' && i + 1 < s.size()) {
            out += static_cast<char>(s[++i] & 0x1f);
        } else {
            out += s[i];
        }
    }
    return out;
}

std::map<std::string, bytes> terminfo_keys(char const* terminal) {
    std::map<std::string, bytes> keys;
    std::string cmd = std::string("infocmp -1 ") + terminal + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return keys;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        auto eq = l.find('=');
        auto end = l.rfind(',');
        if (l.empty() || l[0] != '\t' || eq == std::string::npos || end == std::string::npos)
            continue;
        keys[l.substr(1, eq - 1)] = terminfo_string(l.substr(eq + 1, end - eq - 1));
    }
    pclose(p);
    return keys;
}

TEST(VT100, KeysThatTerminfoTerminalsSend) {
    std::map<std::string, int> const codes = {
        {"kcuu1", 72}, {"kcud1", 80}, {"kcub1", 75}, {"kcuf1", 77}, {"kich1", 82},
        {"kdch1", 83}, {"kf1", 59},   {"kf2", 60},   {"kf3", 61},   {"kf4", 62},
    };
    for (char const* terminal : {"vt100", "vt220"}) {
        auto keys = terminfo_keys(terminal);
        ASSERT_TRUE(keys.count("kcuu1")) << "infocmp " << terminal << " gave no keys";
        int checked = 0;
        for (auto const& [cap, code] : codes) {
            auto it = keys.find(cap);
            if (it == keys.end())
                continue;
            VT100 f;
            EXPECT_EQ(hex(filter(f, it->second).out), hex(key(code))) << terminal << " " << cap;
            ++checked;
        }
        EXPECT_GE(checked, 8) << terminal;
        // its backspace key reaches the editor as backspace
        VT100 f;
        EXPECT_EQ(hex(filter(f, keys["kbs"]).out), "08 ") << terminal;
    }
}

// Runs tmux on a pane that records what it receives, presses keys and
// answers the bytes the pane got.  With application set, the pane first
// switches the terminal to application cursor keys, as editors do.
bytes keys_from_tmux(std::string const& keys, bool application, std::size_t expected) {
    char dir_template[] = "/tmp/vt100-tmux.XXXXXX";
    std::string dir = mkdtemp(dir_template);
    std::string tmux = "TMUX_TMPDIR=" + dir + " tmux -f /dev/null -L keys ";
    std::string pane = std::string("stty raw -echo; ") +
                       (application ? "printf '\\033[?1h\\033='; " : "") + "touch " + dir +
                       "/ready; exec cat > " + dir + "/keys";
    std::string start = tmux + "new-session -d -x 80 -y 24 \"" + pane + "\"";
    if (std::system(start.c_str()) != 0)
        return "tmux did not start";
    lum::test::eventually([&] { return access((dir + "/ready").c_str(), F_OK) == 0; });
    // the mode switch has reached tmux's terminal before the keys are pressed
    if (application)
        lum::test::eventually([&] {
            return lum::test::command_output(tmux + "display-message -p '#{keypad_cursor_flag}'") ==
                   "1\n";
        });
    std::system((tmux + "send-keys " + keys).c_str());
    bytes got;
    lum::test::eventually([&] {
        got = lum::test::read_file(dir + "/keys");
        return got.size() >= expected;
    });
    std::system((tmux + "kill-server 2>/dev/null").c_str());
    std::system(("rm -rf " + dir).c_str());
    return got;
}

TEST(VT100, KeysThatTmuxSends) {
    struct mode {
        bool application;
        char const* up;   // what the mode's Up key looks like
    };
    for (mode m : {mode{false, "\x1b[A"}, mode{true, "\x1bOA"}}) {
        bytes raw = keys_from_tmux("Up Down Left Right IC DC F1 F2 F3 F4 BSpace a", m.application,
                                   34);
        ASSERT_EQ(raw.substr(0, 3), m.up)
            << "application " << m.application << ": " << hex(raw);
        VT100 f;
        result r = filter(f, raw);
        EXPECT_EQ(hex(r.out), hex(key(72) + key(80) + key(75) + key(77) + key(82) + key(83) +
                                  key(59) + key(60) + key(61) + key(62) + "\b" + "a"))
            << "application " << m.application << ": " << hex(raw);
    }
}

}  // namespace
