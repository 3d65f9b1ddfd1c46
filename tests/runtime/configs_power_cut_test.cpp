// A save cut short at every single file operation, on a medium that keeps
// every write, one that loses what was not synced and one that had taken
// the last of those writes first: the store that a fresh start reads is
// always one whole generation, and the change is not lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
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
// A medium with a cache loses what was written to a file since that file
// was last synced (or opened, when never): the power takes it along.  One
// that reorders has written the last of those writes all the same.
enum class medium { keeps_every_write, loses_unsynced, took_last_write_first };

class cutting_agent : public agent {
public:
    using agent::agent;

    int cut_at = -1;
    int operations = 0;
    bool dead = false;
    medium kind = medium::keeps_every_write;
    std::vector<std::string> trace;

    void restore_power() {
        cut_at = -1;
        dead = false;
    }

protected:
    int do_open(char const* path, int flags, unsigned int mode) override {
        if (cut("open"))
            return fail();
        bool const writing = (flags & O_ACCMODE) != O_RDONLY;
        std::optional<std::string> before = writing ? content(path) : std::nullopt;
        int fd = agent::do_open(path, flags, mode);
        if (fd >= 0 && writing) {
            paths_[fd] = path;
            if (!durable_.count(path))
                durable_[path] = before;
        }
        return fd;
    }
    int do_close(int fd) override {
        bool lost = cut("close");
        paths_.erase(fd);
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
            if (cut_now_)
                lose_cache();
            return fail();
        }
        long const at = agent::do_lseek(fd, 0, SEEK_CUR);
        int n = agent::do_write(fd, buffer, size);
        if (n > 0 && paths_.count(fd))
            last_write_ = {paths_[fd], at, std::string(buffer, static_cast<size_t>(n))};
        return n;
    }
    int do_fsync(int fd) override {
        if (cut("fsync"))
            return fail();
        int result = agent::do_fsync(fd);
        if (result == 0 && paths_.count(fd)) {
            durable_[paths_[fd]] = content(paths_[fd]);
            if (last_write_.path == paths_[fd])
                last_write_ = {};
        }
        return result;
    }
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
        if (cut_now_) {
            dead = true;
            if (std::string(what) != "write")
                lose_cache();
        }
        return dead;
    }
    static int fail() {
        errno = EIO;
        return -1;
    }
    static std::optional<std::string> content(std::string const& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every file written goes back to what the medium held at its last
    // sync (before its opening, when never synced).
    void lose_cache() {
        if (kind == medium::keeps_every_write)
            return;
        for (auto const& [path, held] : durable_) {
            if (held)
                std::ofstream(path, std::ios::binary | std::ios::trunc) << *held;
            else
                ::unlink(path.c_str());
        }
        durable_.clear();
        if (kind == medium::took_last_write_first && !last_write_.path.empty()) {
            std::fstream f(last_write_.path, std::ios::binary | std::ios::in | std::ios::out);
            if (!f)
                f.open(last_write_.path, std::ios::binary | std::ios::out);
            f.seekp(last_write_.at);
            f << last_write_.bytes;
        }
        last_write_ = {};
    }
    struct write_record {
        std::string path;
        long at = 0;
        std::string bytes;
    };
    bool cut_now_ = false;
    write_record last_write_;                                        // not yet synced
    std::map<int, std::string> paths_;                               // open for writing
    std::map<std::string, std::optional<std::string>> durable_;     // on the medium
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

    // A clean run first, to count the operations of one save, find the
    // write that makes the generation count (the save's last) and the sync
    // that puts it on the medium (the first after that write).
    int save_operations = 0, patch = -1, patch_sync = -1;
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
        for (int i = before + patch; i < a.operations && patch_sync < 0; ++i)
            if (a.trace[static_cast<size_t>(i)] == "fsync")
                patch_sync = i - before;
        ASSERT_GT(save_operations, 8);
        ASSERT_GE(patch, 1);
        ASSERT_GT(patch_sync, patch);
    }

    struct {
        medium kind;
        char const* name;
    } const media[] = {{medium::keeps_every_write, ""},
                       {medium::loses_unsynced, "-cache"},
                       {medium::took_last_write_first, "-reordering"}};
    for (auto const& [kind_of_medium, medium_name] : media)
    for (int cut = 0; cut < save_operations; ++cut) {
        std::string const medium = medium_name;
        SCOPED_TRACE(std::string(k.name) + medium + ", power cut at operation " +
                     std::to_string(cut));
        std::string base = fresh_base(std::string(k.name) + medium + "-" + std::to_string(cut));
        cutting_agent a(base, 3, 5000, false, k.buffered, k.compressed);
        a.kind = kind_of_medium;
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
            // Never a mix.  Without a cache the generation counts once its
            // last write is done; with one, once its sync is, or as soon
            // as that write when the medium took it first.
            bool const cached = kind_of_medium != medium::keeps_every_write;
            bool const old = cached ? cut <= patch || (kind_of_medium == medium::loses_unsynced &&
                                                       cut <= patch_sync)
                                    : cut < patch;
            bool const fresh_generation = cached ? cut > patch_sync : cut > patch;
            if (old)
                EXPECT_EQ(g, 3) << log.str();
            else if (fresh_generation)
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
        std::string retry_base =
            fresh_base(std::string(k.name) + medium + "-retry-" + std::to_string(cut));
        cutting_agent b(retry_base, 3, 5000, false, k.buffered, k.compressed);
        b.kind = kind_of_medium;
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
