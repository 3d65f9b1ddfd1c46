// A save cut short at every single file operation: the store that a fresh
// start reads is always one whole generation, and the change is not lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"

using lum::configs::agent;
using lum::configs::element;

namespace {

// The power goes at operation `cut_at`: that operation does not happen (a
// write gets half its bytes onto the medium), and nor does any after it.
class cutting_agent : public agent {
public:
    using agent::agent;

    int cut_at = -1;
    int operations = 0;
    bool dead = false;
    std::vector<std::string> trace;

    void restore_power() {
        cut_at = -1;
        dead = false;
    }

protected:
    int do_open(char const* path, int flags, unsigned int mode) override {
        if (cut("open"))
            return fail();
        return agent::do_open(path, flags, mode);
    }
    int do_close(int fd) override {
        bool lost = cut("close");
        int result = agent::do_close(fd);   // the descriptor goes either way
        return lost ? fail() : result;
    }
    int do_read(int fd, char* buffer, int size) override {
        if (cut("read"))
            return fail();
        return agent::do_read(fd, buffer, size);
    }
    int do_write(int fd, char* buffer, int size) override {
        if (cut("write")) {
            if (cut_now_)
                agent::do_write(fd, buffer, size / 2);   // torn
            return fail();
        }
        return agent::do_write(fd, buffer, size);
    }
    int do_fsync(int fd) override { return cut("fsync") ? fail() : agent::do_fsync(fd); }
    long do_lseek(int fd, long offset, int whence) override {
        return cut("lseek") ? fail() : agent::do_lseek(fd, offset, whence);
    }
    int do_unlink(char const* path) override {
        return cut("unlink") ? fail() : agent::do_unlink(path);
    }

private:
    bool cut(char const* what) {
        trace.push_back(what);
        cut_now_ = !dead && operations == cut_at;
        ++operations;
        if (cut_now_)
            dead = true;
        return dead;
    }
    static int fail() {
        errno = EIO;
        return -1;
    }
    bool cut_now_ = false;
};

// Values of generation g: every record names its generation, and the
// pseudo-random tails keep the compressed stream long enough to need
// several writes.
std::string value_of(int generation, int i) {
    std::string v = "g=" + std::to_string(generation) + ";i=" + std::to_string(i) + ";t=";
    unsigned x = static_cast<unsigned>(generation * 7919 + i * 104729 + 1);
    while (v.size() < 180) {
        x = x * 1103515245u + 12345u;
        v += "0123456789abcdef"[(x >> 16) & 0xF];
    }
    return v;
}

struct elements {
    std::vector<std::unique_ptr<element>> items;
    int element_count;
    elements(agent& a, int count) : element_count(count) {
        for (int i = 0; i < element_count; ++i)
            items.emplace_back(new element(a, "rec-" + std::to_string(1000 + i), ""));
    }
    void set(int generation) {
        for (int i = 0; i < element_count; ++i)
            items[static_cast<size_t>(i)]->set(value_of(generation, i).c_str());
    }
    // The one generation every record holds, -1 for a mix.
    int generation() const {
        int g = -2;
        for (int i = 0; i < element_count; ++i) {
            auto const& e = items[static_cast<size_t>(i)];
            int own = -1;
            for (int k = 0; k < 10; ++k)
                if (value_of(k, i) == e->peek())
                    own = k;
            if (g == -2)
                g = own;
            if (own != g || own < 0)
                return -1;
        }
        return g;
    }
    bool any_modified() const {
        for (auto const& e : items)
            if (e->modified())
                return true;
        return false;
    }
};

struct kind {
    char const* name;
    bool buffered, compressed;
    int records;   // enough for several writes per save
};

class PowerCut : public ::testing::TestWithParam<kind> {};

// Every name is used once, and /tmp is new in every run of the device.
std::string fresh_base(std::string const& name) {
    std::string base = "/tmp/configs-power-cut/" + name + "/zel";
    agent::make_base_path(base.c_str());
    return base;
}

// Three clean saves leave generations 1, 2, 3 in files 1, 2, 0; the cut
// save of generation 4 goes to file 1.
int prepare(cutting_agent& a, elements& c) {
    std::ostringstream out;
    for (int g = 1; g <= 3; ++g) {
        c.set(g);
        if (!a.write(out, false, false))
            ADD_FAILURE() << out.str();
    }
    return a.operations;
}

}  // namespace

TEST_P(PowerCut, EveryOperationOfASave) {
    kind const k = GetParam();

    // A clean run first, to count the operations of one save and find the
    // one that makes the generation count (the last write before the sync).
    int save_operations = 0, patch = -1;
    {
        cutting_agent a(fresh_base(std::string(k.name) + "-clean"), 3, 5000, false, k.buffered,
                        k.compressed);
        elements c(a, k.records);
        int before = prepare(a, c);
        c.set(4);
        std::ostringstream out;
        ASSERT_TRUE(a.write(out, false, false)) << out.str();
        save_operations = a.operations - before;
        for (int i = before; i < a.operations; ++i)
            if (a.trace[static_cast<size_t>(i)] == "write")
                patch = i - before;
            else if (a.trace[static_cast<size_t>(i)] == "fsync" && patch >= 0)
                break;
        ASSERT_GT(save_operations, 10);
        ASSERT_GE(patch, 2);
    }

    for (int cut = 0; cut < save_operations; ++cut) {
        SCOPED_TRACE(std::string(k.name) + ", power cut at operation " + std::to_string(cut));
        std::string base = fresh_base(std::string(k.name) + "-" + std::to_string(cut));
        cutting_agent a(base, 3, 5000, false, k.buffered, k.compressed);
        elements c(a, k.records);
        int before = prepare(a, c);
        c.set(4);
        a.cut_at = before + cut;
        std::ostringstream out;
        // The last operation closes the file just read back whole: the
        // generation has counted by then.
        bool counted = cut == save_operations - 1;
        EXPECT_EQ(a.write(out, false, false), counted);
        EXPECT_EQ(c.any_modified(), !counted);

        {   // the device starts again
            agent fresh(base, 3, 5000, false, k.buffered, k.compressed);
            elements seen(fresh, k.records);
            std::ostringstream log;
            ASSERT_TRUE(fresh.read(log, false)) << log.str();
            int g = seen.generation();
            if (cut < patch)
                EXPECT_EQ(g, 3) << log.str();
            else if (cut > patch)
                EXPECT_EQ(g, 4) << log.str();
            else
                EXPECT_TRUE(g == 3 || g == 4) << g;
            EXPECT_EQ(fresh.version(), g) << "the version belongs to the records";

            // and saves again
            seen.set(5);
            ASSERT_TRUE(fresh.write(log, false, false)) << log.str();
            agent after(base, 3, 5000, false, k.buffered, k.compressed);
            elements again(after, k.records);
            ASSERT_TRUE(after.read(log, false));
            EXPECT_EQ(again.generation(), 5);
        }

        // Without the restart, the same agent's next save still writes the change.
        std::string retry_base = fresh_base(std::string(k.name) + "-retry-" + std::to_string(cut));
        cutting_agent b(retry_base, 3, 5000, false, k.buffered, k.compressed);
        elements d(b, k.records);
        before = prepare(b, d);
        d.set(4);
        b.cut_at = before + cut;
        EXPECT_EQ(b.write(out, false, false), counted);
        b.restore_power();
        ASSERT_TRUE(b.write(out, false, false)) << out.str();
        agent fresh(retry_base, 3, 5000, false, k.buffered, k.compressed);
        elements seen(fresh, k.records);
        ASSERT_TRUE(fresh.read(out, false));
        EXPECT_EQ(seen.generation(), 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, PowerCut,
                         ::testing::Values(kind{"compressed", false, true, 60},
                                           kind{"plain", false, false, 12},
                                           kind{"plain_buffered", true, false, 101}),
                         [](auto const& info) { return std::string(info.param.name); });
