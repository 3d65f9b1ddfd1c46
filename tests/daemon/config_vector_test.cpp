// Stored lists over a real store: the two-pass read, saves that renumber,
// adds, moves, imports, and the list's lock against a save.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "qv/zel/config_vector.h"
#include "support/device.h"

namespace {

// A record like the managers' own: "o=<valid>;t=<text>" under "route-<index>".
struct entry {
    bool valid = false;
    std::string text;
    lum::configs::element element;

    static std::string key(int index) { return "route-" + std::to_string(index); }
    entry(lum::configs::agent& a, int index) : element(a, key(index), "o=0;t=") {}
    void update() {
        std::string v = element.peek();
        valid = v.rfind("o=1;", 0) == 0;
        auto t = v.find("t=");
        text = t == std::string::npos ? "" : v.substr(t + 2);
    }
    void finalise() { element.formatted_set("o=%d;t=%s", valid ? 1 : 0, text.c_str()); }
    void rekey(int index) { element.set_key(key(index).c_str()); }
};

using list = qv::zel::config_vector<entry>;

// One boot of the unit: a store and a list, read in two passes.
struct unit {
    explicit unit(std::string const& base, int default_count = 15)
        : agent(base, 3, 5000, true, false, true), routes(agent, "route-entries", default_count) {}
    void boot() {
        agent.read(out, false);
        routes.update(false);
        agent.read(out, false);
        routes.update(true);
    }
    void save() {
        routes.finalise();
        ASSERT_TRUE(agent.write(out, false, false)) << out.str();
    }
    std::string texts() {
        lum::os::mutex_guard g(routes.mutex());
        std::string t;
        for (int i = 0; routes[i]; ++i)
            t += (t.empty() ? "" : ",") + routes[i]->text;
        return t;
    }
    void fill(std::initializer_list<char const*> texts) {
        for (char const* t : texts) {
            int i = routes.add();
            lum::os::mutex_guard g(routes.mutex());
            routes[i]->valid = true;
            routes[i]->text = t;
        }
    }
    std::string stored(std::string const& key) {
        auto* e = agent.get(key.c_str());
        return e ? e->peek() : "(none)";
    }

    std::ostringstream out;
    lum::configs::agent agent;
    list routes;
};

std::string fresh_base() {
    static int n = 0;
    return "/etc/config/list-test-" + std::to_string(++n) + "/zel";
}

}  // namespace

TEST(ConfigVector, WithoutStoredCountTheDefaultRecordsComeAndGo) {
    std::string base = fresh_base();
    unit u(base);
    u.agent.read(u.out, false);
    u.routes.update(false);
    EXPECT_EQ(u.routes.size(), 15);
    EXPECT_EQ(u.routes.valid(), 0);
    u.agent.read(u.out, false);
    u.routes.update(true);
    EXPECT_EQ(u.routes.size(), 0);
    u.fill({"keep"});   // something to save
    { lum::os::mutex_guard g(u.routes.mutex()); u.routes[0]->valid = false; }
    u.save();
    EXPECT_STREQ(u.agent.get("route-entries")->peek(), "0");
}

TEST(ConfigVector, StoredCountsOnRead) {
    struct row {
        int line;
        char const* count;
        int records;
    } const rows[] = {
        {__LINE__, "200", 150}, {__LINE__, "150", 150}, {__LINE__, "3", 3},  {__LINE__, "0", 0},
        {__LINE__, "-1", 15},   {__LINE__, "-7", 15},   {__LINE__, "abc", 0},
    };
    for (auto const& r : rows) {
        std::string base = fresh_base();
        {
            unit writer(base);
            writer.boot();
            writer.agent.get("route-entries")->set(r.count);
            ASSERT_TRUE(writer.agent.write(writer.out, false, false));
        }
        unit u(base);
        u.agent.read(u.out, false);
        u.routes.update(false);
        EXPECT_EQ(u.routes.size(), r.records) << "row at line " << r.line;
    }
}

// Saving renumbers: after deleting record 2 of 4 the keys are 0 to 2 and
// the count 3, and the next boot finds the same list.
TEST(ConfigVector, SaveRenumbersAndTheNextBootFindsTheList) {
    std::string base = fresh_base();
    {
        unit u(base);
        u.boot();
        u.fill({"a", "b", "c", "d"});
        u.save();
        { lum::os::mutex_guard g(u.routes.mutex()); u.routes[2]->valid = false; }
        u.save();
        EXPECT_EQ(u.stored("route-entries"), "3");
        EXPECT_EQ(u.stored("route-0"), "o=1;t=a");
        EXPECT_EQ(u.stored("route-1"), "o=1;t=b");
        EXPECT_EQ(u.stored("route-2"), "o=1;t=d");
        EXPECT_EQ(u.stored("route-3"), "(none)");
    }
    unit again(base);
    again.boot();
    EXPECT_EQ(again.texts(), "a,b,d");
}

TEST(ConfigVector, Moves) {
    struct row {
        int line;
        int from, to, answer;
        char const* order;
    } const rows[] = {
        {__LINE__, 3, -1, 4, "a,b,c,e,d"}, {__LINE__, 5, 0, 5, "a,b,c,d,e"},
        {__LINE__, -1, 2, -1, "a,b,c,d,e"}, {__LINE__, 1, 5, 5, "a,b,c,d,e"},
        {__LINE__, 1, -2, -2, "a,b,c,d,e"}, {__LINE__, 2, 2, 2, "a,b,c,d,e"},
        {__LINE__, 0, 4, 4, "b,c,d,e,a"},  {__LINE__, 4, 0, 0, "e,a,b,c,d"},
        {__LINE__, 1, 3, 3, "a,c,d,b,e"},  {__LINE__, 3, 1, 1, "a,d,b,c,e"},
    };
    for (auto const& r : rows) {
        unit u(fresh_base(), 0);
        u.boot();
        u.fill({"a", "b", "c", "d", "e"});
        EXPECT_EQ(u.routes.move(r.from, r.to), r.answer) << "row at line " << r.line;
        EXPECT_EQ(u.texts(), r.order) << "row at line " << r.line;
    }
}

// A moved list is stored in its new order, although its records' keys
// meet one another while they are renumbered.
TEST(ConfigVector, MovedListIsStoredInItsNewOrder) {
    std::string base = fresh_base();
    {
        unit u(base, 0);
        u.boot();
        u.fill({"a", "b", "c"});
        u.save();
        EXPECT_EQ(u.routes.move(0, -1), 2);
        u.save();
    }
    unit again(base, 0);
    again.boot();
    EXPECT_EQ(again.texts(), "b,c,a");
}

// After a compaction the list's keys have gaps; a new record must not
// take a key another record holds, or it would never be stored.
TEST(ConfigVector, AddAfterCompactionIsStored) {
    std::string base = fresh_base();
    {
        unit u(base, 0);
        u.boot();
        u.fill({"a", "b", "c", "d"});
        u.save();
        { lum::os::mutex_guard g(u.routes.mutex()); u.routes[1]->valid = false; }
        u.routes.move(0, 0);   // compacts: keys 0, 2, 3
        u.fill({"e", "f"});
        EXPECT_EQ(u.texts(), "a,c,d,e,f");
        u.save();
    }
    unit again(base, 0);
    again.boot();
    EXPECT_EQ(again.texts(), "a,c,d,e,f");
}

TEST(ConfigVector, AddReusesAnEmptyLastRecordAndRefusesAFullList) {
    unit u(fresh_base(), 0);
    u.boot();
    EXPECT_EQ(u.routes.add(), 0);
    EXPECT_EQ(u.routes.add(), 0);   // not filled yet: the same record
    EXPECT_EQ(u.routes.size(), 1);
    for (int i = 0; i < list::max_records; ++i) {
        int at = u.routes.add();
        ASSERT_EQ(at, i);
        lum::os::mutex_guard g(u.routes.mutex());
        u.routes[at]->valid = true;
        u.routes[at]->text = "r" + std::to_string(i);
    }
    EXPECT_EQ(u.routes.add(), list::no_room);
    EXPECT_EQ(u.routes.size(), 150);
    lum::os::mutex_guard g(u.routes.mutex());
    EXPECT_EQ(u.routes[149]->text, "r149");
    EXPECT_EQ(u.routes[150], nullptr);
    EXPECT_EQ(u.routes[-1], nullptr);
}

// An import of a file with more records than the list holds: the list
// grows between the two loads and takes every imported record.
TEST(ConfigVector, ImportGrowsTheList) {
    std::string base = fresh_base();
    std::string file = "/tmp/routes-export.cfg";
    {
        unit other(fresh_base(), 0);
        other.boot();
        other.fill({"p", "q", "r", "s", "t"});
        other.routes.finalise();
        ASSERT_TRUE(other.agent.export_config(file.c_str(), false, other.out, false, false));
    }
    unit u(base, 0);
    u.boot();
    u.fill({"a", "b"});
    u.save();
    ASSERT_TRUE(u.agent.import_config(file.c_str(), u.out, false)) << u.out.str();
    u.routes.import();
    EXPECT_EQ(u.routes.size(), 5);
    ASSERT_TRUE(u.agent.import_config(file.c_str(), u.out, false));
    {
        lum::os::mutex_guard g(u.routes.mutex());
        for (int i = 0; u.routes[i]; ++i)
            u.routes[i]->update();
    }
    EXPECT_EQ(u.texts(), "p,q,r,s,t");
}

// Readers that hold the list's lock see a list that does not change
// under them while another thread saves and adds.
TEST(ConfigVector, LockHoldersSeeNoChangeDuringSaves) {
    unit u(fresh_base(), 0);
    u.boot();
    u.fill({"a", "b", "c", "d", "e", "f"});
    std::atomic<bool> stop{false};
    std::atomic<int> changed{0};
    std::thread saver([&] {
        for (int i = 0; i < 300; ++i) {
            int at = u.routes.add();
            {
                lum::os::mutex_guard g(u.routes.mutex());
                if (auto* r = u.routes[at]) {
                    r->valid = i % 3 != 0;
                    r->text = "n";
                }
                if (auto* r = u.routes[0])
                    r->valid = i % 5 != 0 || u.routes.size() < 4;
            }
            u.routes.finalise();
        }
        stop = true;
    });
    while (!stop) {
        lum::os::mutex_guard g(u.routes.mutex());
        int before = u.routes.size();
        std::string seen;
        for (int i = 0; i < before; ++i)
            seen += u.routes[i]->text;
        std::this_thread::yield();
        if (u.routes.size() != before || u.routes[before - 1] == nullptr)
            ++changed;
    }
    saver.join();
    EXPECT_EQ(changed, 0);
}
