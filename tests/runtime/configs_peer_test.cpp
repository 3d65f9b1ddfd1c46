// Store files against an independent peer: python's zlib and struct.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "support/device.h"

using lum::configs::agent;
using lum::configs::element;

namespace {

std::string script() { return lum::test::source_dir() + "/tests/runtime/configs_peer.py"; }

// Runs the peer; its standard output, and its exit status in `status`.
std::string peer(std::string const& args, int& status) {
    // The peer's error output is joined to its standard output, so a test can search it for a
    // message. `args` reaches the shell as it is: callers quote what needs it.
    std::string command = "python3 '" + script() + "' " + args + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        output.append(buffer, n);
    // The pipe is released before it is closed, so that the deleter does not close it a second
    // time and the status can be kept. It is a wait status, 0 when the peer exited with 0.
    status = ::pclose(pipe.release());
    return output;
}

struct Peer : ::testing::Test {
    std::string dir = "/tmp/configs-peer";
    void SetUp() override { std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()); }
};

}  // namespace

TEST_F(Peer, ReadsWhatWeWrite) {
    struct row {
        char const* name;
        bool buffered, compressed;
    } rows[] = {{"compressed", false, true}, {"plain", false, false}, {"plain buffered", true, false}};
    for (auto const& r : rows) {
        std::string base = dir + "/ours-" + std::to_string(r.compressed) + std::to_string(r.buffered);
        agent a(base, 3, 5000, false, r.buffered, r.compressed);
        std::vector<std::unique_ptr<element>> items;
        std::string expected = "config-control\tver=1\n";
        // The value field is 197 bytes long (236 - 39), so 196 characters are the most that leave
        // room for a closing NUL.
        std::string longest(196, 'z');
        char const* values[] = {"a=1;b=2;", "", "spaces at the end  ", "\xe9t\xe9 latin-1", longest.c_str()};
        int i = 0;
        for (char const* v : values) {
            std::string key = "peer-" + std::to_string(i++);
            // The default differs from every value in the list, so each set() below is a real
            // change, the one to an empty value included.
            items.emplace_back(new element(a, key, "x"));
            items.back()->set(v);
            expected += key + "\t" + v + "\n";
        }
        std::ostringstream out;
        ASSERT_TRUE(a.write(out, false, false)) << out.str();
        int status = 0;
        // The first save of a new store goes to index 1, and the peer lists the records in file
        // order: the control record, then the keys sorted.
        EXPECT_EQ(peer("decode " + base + ".1", status), expected) << r.name;
        EXPECT_EQ(status, 0) << r.name;
    }
}

TEST_F(Peer, WeReadWhatItWrites) {
    for (char const* form : {"compressed", "plain"}) {
        std::string base = dir + "/theirs-" + form;
        int status = 0;
        // The quotes keep the shell from ending the command at the first semicolon. The record
        // "stranger" has no element here and must not disturb the others.
        std::string said = peer("encode " + base + ".2 " + form +
                                    " config-control=ver=41 gre-tunn-0='l=5;p=x;y' uid-201=" +
                                    std::string(32, 'f') + " stranger=ignored",
                                status);
        ASSERT_EQ(status, 0) << said;
        // The agent is set up for compressed files in both rounds, so the plain file is recognised
        // by its content, not by this setting.
        agent a(base, 3, 5000, false, false, true);
        element tunnel(a, "gre-tunn-0", ""), digest(a, "uid-201", ""), missing(a, "absent", "d");
        std::ostringstream out;
        ASSERT_TRUE(a.read(out, false)) << form << out.str();
        EXPECT_EQ(a.version(), 41) << form;
        // The peer wrote only the file with index 2, so that is where the ring must stand.
        EXPECT_EQ(a.current_index(), 2) << form;
        EXPECT_STREQ(tunnel.peek(), "l=5;p=x;y") << form;
        EXPECT_EQ(digest.peek(), std::string(32, 'f')) << form;
        EXPECT_STREQ(missing.peek(), "d") << form;
        EXPECT_FALSE(tunnel.modified()) << form;
    }
}

TEST_F(Peer, SpotsADamagedFile) {
    std::string base = dir + "/damaged";
    agent a(base, 3, 5000, false, false, true);
    element e(a, "k", "value");
    std::ostringstream out;
    ASSERT_TRUE(a.write(out, false, false));
    std::string path = base + ".1";
    // Opened for update, since "wb" would empty the file. Offset 5 is the second of the four
    // checksum bytes, which lie at 4 to 7 after the magic.
    FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 5, SEEK_SET);
    std::fputc(0x00, file);   // one byte of the header's Adler-32
    std::fclose(file);
    int status = 0;
    std::string said = peer("decode " + path, status);
    EXPECT_NE(status, 0);
    EXPECT_NE(said.find("Adler-32"), std::string::npos) << said;
}
