// Saving, loading, rotating, importing and exporting store files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "configs_files.h"
#include "configs_held_save.h"
#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "support/threads.h"

using lum::configs::agent;
using lum::configs::element;
namespace f = configs_files;

namespace {

// Each test works in a directory named after itself and emptied first, so no test finds the store
// files of another or of an earlier run.
struct Store : ::testing::Test {
    std::string dir, base;
    std::ostringstream out;

    void SetUp() override {
        auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::string("/tmp/configs-store/") + info->name();
        std::system(("rm -rf '" + dir + "'").c_str());
        base = dir + "/zel";
        // A fatal failure in SetUp() keeps the test body from running, so the tests can rely on
        // the directory being there.
        ASSERT_TRUE(agent::make_base_path(base.c_str()));
    }
    std::string file(int i) const { return base + "." + std::to_string(i); }
};

// A component's elements: "key-<i>" with the given values.
struct component {
    // Declare a component after its agent: locals are destroyed in reverse order, so the elements
    // go while the agent they were registered with still exists.
    std::vector<std::unique_ptr<element>> items;
    component(agent& a, std::vector<std::string> const& values) {
        for (size_t i = 0; i < values.size(); ++i)
            items.emplace_back(new element(a, "key-" + std::to_string(i), values[i]));
    }
    std::vector<std::string> values() const {
        std::vector<std::string> v;
        for (auto const& e : items)
            v.push_back(e->peek());
        return v;
    }
    bool any_modified() const {
        for (auto const& e : items)
            if (e->modified())
                return true;
        return false;
    }
};

// A store's records as its file holds them: the control record, then the
// elements in key order.
f::records store_records(int version, std::vector<std::string> const& values) {
    f::records rs;
    for (size_t i = 0; i < values.size(); ++i)
        rs.emplace_back("key-" + std::to_string(i), values[i]);
    // The order is that of text, so "key-10" comes before "key-2". The control record is put in
    // front only after sorting, which would otherwise move it before "key-0" just by the luck of
    // its name.
    std::sort(rs.begin(), rs.end());
    rs.insert(rs.begin(), {"config-control", "ver=" + std::to_string(version)});
    return rs;
}

}  // namespace

TEST_F(Store, EveryKindRoundTrips) {
    struct row {
        char const* name;
        bool buffered, compressed;
    } rows[] = {{"compressed", false, true}, {"plain", false, false}, {"plain buffered", true, false}};
    for (auto const& r : rows) {
        std::string b = base + "-" + std::to_string(r.buffered) + std::to_string(r.compressed);
        std::vector<std::string> values;
        // The lengths vary to reach different fill levels of the value field. The longest is i =
        // 179: "v=1417501" and 179 letters, 188 characters, which fits the 197 bytes of the field.
        for (int i = 0; i < 250; ++i)
            values.push_back("v=" + std::to_string(i * 7919) + std::string(i % 180, 'x'));
        {
            // The saving agent lives in a block of its own, so the one below knows only what the
            // files tell it.
            agent a(b, 3, 5000, false, r.buffered, r.compressed);
            component c(a, values);
            ASSERT_TRUE(a.write(out, false, false)) << r.name << out.str();
            EXPECT_FALSE(c.any_modified()) << r.name;
            EXPECT_EQ(a.current_index(), 1) << r.name;
        }
        EXPECT_EQ(f::decode(b + ".1"), store_records(1, values)) << r.name;
        if (!r.compressed) {
            // 250 elements and the control record make 251 records, and a plain file has no header
            // before them.
            EXPECT_EQ(f::get(b + ".1").size(), 236u * 251) << r.name;
        }
        agent a(b, 3, 5000, false, r.buffered, r.compressed);
        // Every element starts with a value that no record holds, so one that was not loaded shows
        // up in the comparison.
        component c(a, std::vector<std::string>(values.size(), "default"));
        EXPECT_TRUE(a.read(out, false)) << r.name;
        EXPECT_EQ(c.values(), values) << r.name;
        EXPECT_FALSE(c.any_modified()) << r.name;
        EXPECT_EQ(a.version(), 1) << r.name;
    }
}

TEST_F(Store, FirstSaveWithoutFilesWritesIndexOneWithVersionOne) {
    agent a(base, 3, 5000, false, false, true);
    component c(a, {"a=1;", "b=2;"});
    // Finding no file makes read() return false, but the agent stays usable: the save that follows
    // succeeds.
    EXPECT_FALSE(a.read(out, true));
    EXPECT_NE(out.str().find("no valid configuration found"), std::string::npos);
    // Nobody called set(): elements just registered with these defaults already count as changes
    // to be saved.
    ASSERT_TRUE(a.write(out, false, false));
    EXPECT_FALSE(f::exists(file(0)));
    EXPECT_FALSE(f::exists(file(2)));
    EXPECT_EQ(f::decode(file(1)), store_records(1, {"a=1;", "b=2;"}));
}

TEST_F(Store, HighestVersionWinsAndTheRingMovesOn) {
    // Two files claim version 7, one compressed and one plain. The lower index, 1, is the one
    // taken.
    f::put(file(0), f::compressed(f::plain(store_records(5, {"five"}))));
    f::put(file(1), f::compressed(f::plain(store_records(7, {"seven-1"}))));
    f::put(file(2), f::plain(store_records(7, {"seven-2"})));
    agent a(base, 3, 5000, false, false, true);
    component c(a, {"default"});
    ASSERT_TRUE(a.read(out, false)) << out.str();
    EXPECT_EQ(c.values()[0], "seven-1");
    EXPECT_EQ(a.current_index(), 1);
    EXPECT_EQ(a.version(), 7);

    c.items[0]->set("eight");
    ASSERT_TRUE(a.write(out, false, false));
    // The save goes to the index after the one that was read, here 2, and replaces the losing file
    // there. Index 1 stays as it was, so the last good generation survives a failure.
    EXPECT_EQ(a.current_index(), 2);
    EXPECT_EQ(f::decode(file(2)), store_records(8, {"eight"}));
    EXPECT_EQ(f::decode(file(1)), store_records(7, {"seven-1"}));
}

// A version that cannot go higher: the next save starts again at 1, and
// the files that would win over it at the next start are gone once it
// counts.  Every later start reads what was saved last.
TEST_F(Store, SavesAfterTheHighestVersionStartAgainAtOne) {
    struct row {
        char const* name;
        std::string claimed;   // the newest file's version text
    } const rows[] = {
        {"highest", "2147483647"},
        {"beyond an int", "99999999999"},
        {"one below", "2147483646"},
    };
    for (auto const& r : rows) {
        std::string const b = base + "-" + r.name;
        f::records newest = store_records(0, {"newest"});
        // The version is put in as text because 99999999999 does not fit the int that
        // store_records() takes. The CRC is computed later, in plain(), so the record is still a
        // valid one.
        newest[0].second = "ver=" + r.claimed;
        f::put(b + ".0", f::compressed(f::plain(newest)));
        f::put(b + ".2", f::compressed(f::plain(store_records(2147483645, {"older"}))));
        std::vector<std::string> saved;
        for (int save = 1; save <= 4; ++save) {
            // A new agent in each round stands for a restart: what it knows of versions and index
            // comes from the files alone.
            agent a(b, 3, 5000, false, false, true);
            component c(a, {"default"});
            ASSERT_TRUE(a.read(out, false)) << r.name << out.str();
            // `saved` is empty in the first round; the condition keeps back() from being called on
            // it then.
            EXPECT_EQ(c.values()[0], save == 1 ? "newest" : saved.back()) << r.name << save;
            saved.push_back("save-" + std::to_string(save));
            c.items[0]->set(saved.back().c_str());
            ASSERT_TRUE(a.write(out, false, false)) << r.name << save << out.str();
            EXPECT_GT(a.version(), 0) << r.name << save;
        }
        agent a(b, 3, 5000, false, false, true);
        component c(a, {"default"});
        ASSERT_TRUE(a.read(out, false)) << r.name;
        EXPECT_EQ(c.values()[0], "save-4") << r.name;
        // Four saves reach version 4 when the first of them starts again at 1. When the restart
        // comes at a later save the number is lower, hence a limit and not an exact value.
        EXPECT_LE(a.version(), 4) << r.name << ": the versions started again";
    }
}

// Until the files of higher versions are gone, the save that started the
// versions again does not count: the next start reads the last good store.
TEST_F(Store, RestartedVersionCountsOnlyOnceHigherFilesAreGone) {
    // Fails every removal with EIO until `refuse` is cleared; the other file operations work as
    // usual.
    struct stubborn : agent {
        using agent::agent;
        bool refuse = true;
        int do_unlink(char const* path) override {
            if (!refuse)
                return agent::do_unlink(path);
            errno = EIO;
            return -1;
        }
    };
    f::records newest = store_records(2147483647, {"newest"});
    f::put(file(0), f::compressed(f::plain(newest)));
    stubborn a(base, 3, 5000, false, false, true);
    component c(a, {"default"});
    ASSERT_TRUE(a.read(out, false));
    c.items[0]->set("changed");
    EXPECT_FALSE(a.write(out, false, false));
    EXPECT_NE(out.str().find("remove failed"), std::string::npos) << out.str();
    EXPECT_TRUE(c.items[0]->modified());
    // The index still names the file that was read, so the next save does not take the failed one
    // for a good generation.
    EXPECT_EQ(a.current_index(), 0);
    {
        // A fresh start still finds version 2147483647 at index 0, which outranks the restarted
        // number of the failed save.
        agent fresh(base, 3, 5000, false, false, true);
        component seen(fresh, {"default"});
        ASSERT_TRUE(fresh.read(out, false));
        EXPECT_EQ(seen.values()[0], "newest");
    }
    a.refuse = false;
    ASSERT_TRUE(a.write(out, false, false)) << out.str();
    EXPECT_FALSE(f::exists(file(0)));
    agent fresh(base, 3, 5000, false, false, true);
    component seen(fresh, {"default"});
    ASSERT_TRUE(fresh.read(out, false));
    EXPECT_EQ(seen.values()[0], "changed");
    // The failed attempt used up version 1, so the save that counts carries 2.
    EXPECT_EQ(fresh.version(), 2);
}

TEST_F(Store, SecondReadFindsElementsRegisteredAfterTheFirst) {
    f::put(file(0), f::compressed(f::plain(store_records(3, {"n=2;", "first", "second"}))));
    agent a(base, 3, 5000, false, false, true);
    element count(a, "key-0", "n=0;");
    // At this point the file's records for key-1 and key-2 have no elements to go to. The second
    // read has to go back to the file for them, as happens when a count read first decides how
    // many elements are registered.
    ASSERT_TRUE(a.read(out, false));
    element one(a, "key-1", ""), two(a, "key-2", "");
    ASSERT_TRUE(a.read(out, false));
    EXPECT_STREQ(one.peek(), "first");
    EXPECT_STREQ(two.peek(), "second");
}

TEST_F(Store, NothingModifiedWritesNothing) {
    agent a(base, 3, 5000, false, false, true);
    component c(a, {""});
    // Having nothing to save is a success, not an error, and leaves no file behind.
    EXPECT_TRUE(a.write(out, true, false));
    EXPECT_EQ(out.str(), "no modifed records\n");
    EXPECT_FALSE(f::exists(file(1)));
}

TEST_F(Store, VerboseSaveEchoesWhatItWritesAndReadsBack) {
    agent a(base, 3, 5000, false, false, true);
    element e(a, "key-a", "x=1;");
    ASSERT_TRUE(a.write(out, true, false));
    // The CRC's four hex digits are taken from their place in the record, offset 34, so the
    // expected text does not repeat a number worked out by hand.
    std::string crc = f::record("key-a", "x=1;").substr(34, 4);
    // The save prints its records twice, once as written and once as read back. The second listing
    // sets the key right-aligned in 33 columns, the width of the key field: 19 spaces and the 14
    // letters of "config-control", or 28 spaces and the 5 of "key-a".
    EXPECT_EQ(out.str(), "1 modifed record(s)\n"
                         "Writing file version: 1 (" + file(1) + ")\n"
                         "  1: config-control dfa8 ver=1\n"
                         "  2: key-a " + crc + " x=1;\n"
                         "Reading file: " + file(1) + "\n"
                         "  1: " + std::string(19, ' ') + "config-control dfa8 ver=1\n"
                         "  2: " + std::string(28, ' ') + "key-a " + crc + " x=1;\n");
}

TEST_F(Store, TooManyRecordsAreRefusedWithNothingCommitted) {
    agent a(base, 3, 5000, false, false, true);
    std::vector<std::string> values(5000, "v");
    component c(a, values);
    // The control record counts towards the limit of 5000, so 5000 elements are one too many.
    ASSERT_EQ(a.get_lines(), 5001);
    EXPECT_FALSE(a.write(out, false, false));
    EXPECT_NE(out.str().find("too many lines"), std::string::npos) << out.str();
    EXPECT_FALSE(f::exists(file(1)));
    EXPECT_TRUE(c.any_modified());
    // The refusal comes before a version number is used up, which is why the save below still gets
    // version 1.
    EXPECT_EQ(a.version(), 0);

    // Destroying one element takes its record out of the store: 4999 elements and the control
    // record are exactly 5000.
    c.items.pop_back();
    ASSERT_TRUE(a.write(out, false, false));
    EXPECT_EQ(a.version(), 1);
    EXPECT_EQ(f::decode(file(1)).size(), 5000u);

    // A file of 5001 records is not read either.
    f::put(file(2), f::compressed(f::plain(store_records(9, std::vector<std::string>(5000, "w")))));
    agent b(base, 3, 5000, false, false, true);
    component d(b, values);
    // The earlier refusal left its own "too many lines" in the stream; clearing it makes sure that
    // the message found below comes from this read.
    out.str("");
    ASSERT_TRUE(b.read(out, false));
    EXPECT_NE(out.str().find(":5001: too many lines"), std::string::npos) << out.str();
    // The file at index 2 claims version 9 but is refused for its length, so version 1 at index 1
    // is the one loaded.
    EXPECT_EQ(b.version(), 1);
}

TEST_F(Store, FailedSaveKeepsTheChangeForTheNextOne) {
    agent a(base, 3, 5000, false, false, true);
    component c(a, {"one"});
    ASSERT_TRUE(a.write(out, false, false));   // index 1, version 1
    c.items[0]->set("two");
    // A directory under the file's name makes opening it for writing fail even for root, whom
    // permission bits would not stop.
    ASSERT_EQ(::mkdir(file(2).c_str(), 0755), 0);   // the next file cannot be opened
    EXPECT_FALSE(a.write(out, false, false));
    EXPECT_TRUE(c.items[0]->modified());
    EXPECT_STREQ(c.items[0]->saved(), "one");
    // The index moves only when a save counts, so the next attempt aims at index 2 again and not
    // at the good file.
    EXPECT_EQ(a.current_index(), 1);

    EXPECT_FALSE(a.write(out, false, false));   // still failing: index 1 stays untouched
    EXPECT_EQ(f::decode(file(1)), store_records(1, {"one"}));

    ASSERT_EQ(::rmdir(file(2).c_str()), 0);
    ASSERT_TRUE(a.write(out, false, false));
    EXPECT_EQ(a.current_index(), 2);
    EXPECT_EQ(f::decode(file(2)), store_records(4, {"two"}));   // versions 2, 3 went to the failures
    EXPECT_FALSE(c.items[0]->modified());
}

namespace {

// A medium that takes every write and says so, but keeps other bytes: one
// byte changed at a file offset, or one write call lost (the file goes on
// after where it would have ended).
struct unfaithful_medium : agent {
    using agent::agent;
    long flip_at = -1;        // file offset of the byte it changes
    int lose_write = -1;      // number of the write call it loses
    int writes = 0;

    int do_write(int fd, char* buffer, int size) override {
        // The position moves on by `size` and the call reports success. A later write then leaves
        // a gap that reads as zeros; if none follows, the file just ends early. With lose_write at
        // -1 the count, which starts at 0, never matches.
        if (writes++ == lose_write)
            return ::lseek(fd, size, SEEK_CUR) < 0 ? -1 : size;
        long const at = ::lseek(fd, 0, SEEK_CUR);
        // The change is made in a copy, since the agent may still use its own buffer after the
        // call.
        std::string kept(buffer, static_cast<size_t>(size));
        // The file offset is turned into a place in this buffer: flip_at 2000 in a write of 200
        // bytes at 1900 changes byte 100. Flipping one bit with 0x20 makes sure that the byte
        // differs from what it was.
        if (flip_at >= at && flip_at < at + size)
            kept[static_cast<size_t>(flip_at - at)] ^= 0x20;
        return agent::do_write(fd, kept.data(), size);
    }
};

// Values of 150 characters, the same in every run, whose hex digits hardly compress. Forty of them
// carry 144 digits each, about 2880 bytes at four bits a digit, so a compressed file reaches past
// the offset 2000 that a test changes.
std::vector<std::string> noisy_values(int n, int generation) {
    std::vector<std::string> values;
    unsigned x = 2166136261u + static_cast<unsigned>(generation);
    for (int i = 0; i < n; ++i) {
        std::string v = "g=" + std::to_string(generation) + ";t=";
        while (v.size() < 150) {
            x = x * 1103515245u + 12345u;
            v += "0123456789abcdef"[(x >> 16) & 0xF];
        }
        values.push_back(v);
    }
    return values;
}

}  // namespace

// The read-back is what makes a save count: what the medium kept is
// checked, not what was handed to it.
TEST_F(Store, SaveFailsAndCommitsNothingWhenTheMediumKeepsOtherBytes) {
    struct row {
        char const* name;
        bool buffered, compressed;
        // Offsets follow the file layout. Byte 5 lies in the compressed header's checksum, at 4 to
        // 7. In plain files 43 is the digit after "ver=" (39 + 4), 236 * 7 + 60 is character 21 of
        // the value in the eighth record, and 236 * 20 + 3 is in the key of the twenty-first. -1
        // turns the fault off.
        long flip_at;
        // Counted from the start of the second save, 0 being its first write.
        int lose_write;
    } const rows[] = {
        {"compressed, a byte of the stream", false, true, 2000, -1},
        {"compressed, a byte of the header", false, true, 5, -1},
        {"compressed, the first write lost", false, true, -1, 0},
        {"plain, a byte of a value", false, false, 236 * 7 + 60, -1},
        {"plain, a byte of the version", false, false, 43, -1},
        {"plain, a record's write lost", false, false, -1, 5},
        {"plain buffered, a byte of a key", true, false, 236 * 20 + 3, -1},
        {"plain buffered, a write lost", true, false, -1, 0},
    };
    for (auto const& r : rows) {
        std::string const b = base + "-" + std::to_string(&r - rows);
        unfaithful_medium a(b, 3, 5000, false, r.buffered, r.compressed);
        component c(a, noisy_values(40, 1));
        // Both faults are still off, so this save leaves a good generation to fall back on.
        ASSERT_TRUE(a.write(out, false, false)) << r.name;   // index 1, version 1
        std::vector<std::string> const first = c.values(), second = noisy_values(40, 2);
        for (size_t i = 0; i < second.size(); ++i)
            c.items[i]->set(second[i].c_str());
        a.flip_at = r.flip_at;
        // The medium counts writes over its whole life, so the ones already made by the first save
        // are added.
        a.lose_write = r.lose_write >= 0 ? a.writes + r.lose_write : -1;
        EXPECT_FALSE(a.write(out, false, false)) << r.name;
        EXPECT_TRUE(c.any_modified()) << r.name;
        // saved() must still give the first generation: had the failed save moved it on, the
        // change would no longer be seen as unsaved.
        EXPECT_EQ(std::string(c.items[7]->saved()), first[7]) << r.name;
        EXPECT_EQ(a.current_index(), 1) << r.name;

        agent fresh(b, 3, 5000, false, r.buffered, r.compressed);
        component seen(fresh, std::vector<std::string>(40, "default"));
        // Whatever the failed save left at index 2 has to lose against index 1, although it was
        // written with the higher version.
        ASSERT_TRUE(fresh.read(out, false)) << r.name;
        EXPECT_EQ(seen.values(), first) << r.name;
    }
}

// Every change of a registered element's value holds the store's lock,
// whichever thread makes it: it waits while a save runs and lands after
// it, never in the middle of the generation being written.
TEST_F(Store, ChangesOfRecordsWaitForASaveInProgress) {
    struct row {
        int line;
        std::function<void(element&)> change;
        char const* after;
    };
    // The last column is the value once both the save and the change are done. The save writes
    // "a", so an undo() that waits for it goes back to "a"; one that got in earlier would go back
    // to the value saved before.
    std::vector<row> const rows{
        {__LINE__, [](element& e) { e.set("b"); }, "b"},
        {__LINE__, [](element& e) { e.formatted_set("%d-%s", 7, "x"); }, "7-x"},
        {__LINE__, [](element& e) { e.reset(); }, "default"},
        {__LINE__, [](element& e) { e.update("zz", 0, 3); }, "zz"},
        {__LINE__, [](element& e) { e.commit(); }, "a"},
        {__LINE__, [](element& e) { e.undo(); }, "a"},
    };
    configs_held_save::store st(base);
    element e(st, "key", "default");
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        // The value is set before the save is held. Afterwards this thread would wait for the lock
        // that only its own release() below can free.
        e.set("a");
        st.hold_a_save();
        // The change runs on another thread, because this one must stay free to look at the
        // element and to let the save go on.
        auto changed = lum::test::start_blocked([&] {
            r.change(e);
            return true;
        });
        // Waiting for zero seconds only asks for the state: a timeout means that the change has
        // not finished.
        EXPECT_EQ(changed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        // peek() has to return while the save holds the lock. If it waited, the test would hang
        // here, before release().
        EXPECT_STREQ(e.peek(), "a");
        EXPECT_TRUE(st.release());
        // get() waits until the change has landed, so the last check does not run ahead of it.
        EXPECT_TRUE(changed.get());
        EXPECT_STREQ(e.peek(), r.after);
    }
}

TEST_F(Store, DryRunChangesNothing) {
    agent a(base, 3, 5000, false, false, true);
    component c(a, {"one"});
    ASSERT_TRUE(a.write(out, true, true));
    EXPECT_NE(out.str().find("  2: key-0 "), std::string::npos) << out.str();
    EXPECT_FALSE(f::exists(file(1)));
    EXPECT_EQ(a.version(), 0);
    EXPECT_EQ(a.current_index(), 0);
    EXPECT_TRUE(c.any_modified());

    ASSERT_TRUE(a.write(out, false, false));
    // The real save still gets version 1 and index 1: the dry run used up neither.
    EXPECT_EQ(f::decode(file(1)), store_records(1, {"one"}));
}

TEST_F(Store, ExportWritesCurrentValuesAndCommitsNothing) {
    agent a(base, 3, 5000, false, false, false);
    component c(a, {"one", "two"});
    std::string path = dir + "/export.bin";
    ASSERT_TRUE(a.export_config(path.c_str(), true, out, false, false));
    // The export carries the store's current version, 0 as nothing was saved yet, and not the next
    // one.
    EXPECT_EQ(f::decode(path), store_records(0, {"one", "two"}));
    EXPECT_TRUE(c.items[0]->modified());
    EXPECT_EQ(a.version(), 0);

    ASSERT_TRUE(a.write(out, false, false));
    // Index and version are those of a first save, so the export did not count as one.
    EXPECT_EQ(f::decode(file(1)), store_records(1, {"one", "two"}));

    std::string dry = dir + "/dry.bin";
    EXPECT_TRUE(a.export_config(dry.c_str(), false, out, false, true));
    EXPECT_FALSE(f::exists(dry));
}

TEST_F(Store, DamagedFilesNeverWinOverValidOnes) {
    struct row {
        char const* name;
        // Entry i becomes the file with index i; an empty entry means that there is no such file.
        std::string files[3];
        char const* expected;   // value of key-0 after read, "" when none
        // The index that must win. In most rows the damaged file claims the higher version, so
        // picking by version alone would give another result. A header checksum of 0xFFFFFFFF
        // stands for a save that was never finished: it ranks below any finished file, whatever
        // its version, but is used when there is nothing else.
        int index;
    } rows[] = {
        {"no control record: nothing inherited from the file before",
         {f::plain({{"config-control", "ver=9"}}),     // a version but no element record
          f::plain({{"key-0", "damaged"}}),            // no control record
          f::compressed(f::plain(store_records(5, {"good"})))},
         "good", 2},
        {"control record with a wrong CRC",
         {f::compressed(f::plain(store_records(4, {"good"}))),
          f::compressed(f::record("config-control", "ver=5").replace(34, 4, "0000") +
                        f::record("key-0", "bad")),
          ""},
         "good", 0},
        {"torn plain file: a partial last record",
         {f::plain(store_records(3, {"good"})), f::plain(store_records(4, {"torn"})) + std::string(100, 'x'), ""},
         "good", 0},
        {"cut compressed stream",
         {f::compressed(f::plain(store_records(3, {"good"}))),
          f::compressed(f::plain(store_records(4, {"cut"}))).substr(0, 30), ""},
         "good", 0},
        {"value field without a NUL",
         {f::compressed(f::plain(store_records(3, {"good"}))),
          f::plain({{"config-control", "ver=4"}}) + f::record("key-0", "x").replace(39, 197, std::string(197, 'y')),
          ""},
         "good", 0},
        {"unfinished header loses to a finished generation",
         {f::compressed(f::plain(store_records(7, {"finished"}))),
          f::compressed(f::plain(store_records(8, {"unfinished"})), 0xFFFFFFFF), ""},
         "finished", 0},
        {"unfinished header alone is still taken",
         {f::compressed(f::plain(store_records(8, {"only"})), 0xFFFFFFFF), "", ""},
         "only", 0},
        {"bytes after the stream are ignored",
         {f::compressed(f::plain(store_records(2, {"tail"})), -1, std::string(50, '\x01')), "", ""},
         "tail", 0},
        {"compressed file of the control record alone counts",
         {f::compressed(f::plain(store_records(6, {}))), f::plain(store_records(5, {"older"})), ""},
         "default", 0},
        {"plain file of the control record alone does not",
         {f::plain(store_records(6, {})), f::plain(store_records(5, {"older"})), ""},
         "older", 1},
    };
    int n = 0;
    for (auto const& r : rows) {
        std::string b = base + std::to_string(n++);
        for (int i = 0; i < 3; ++i)
            if (!r.files[i].empty())
                f::put(b + "." + std::to_string(i), r.files[i]);
        agent a(b, 3, 5000, false, false, true);
        element e(a, "key-0", "default");
        std::ostringstream log;
        // Each row holds one file that can be used, so read() succeeds in all of them, even where
        // key-0 keeps its default because the winning file has no record for it.
        EXPECT_TRUE(a.read(log, false)) << r.name;
        EXPECT_STREQ(e.peek(), r.expected) << r.name << "\n" << log.str();
        EXPECT_EQ(a.current_index(), r.index) << r.name;
    }
}

// Files written elsewhere need not follow the store's key order: every
// record still reaches its own element and only that one.
TEST_F(Store, RecordsFindTheirElementsInAnyOrder) {
    // The CRC field alone is replaced, so the record keeps its layout and a key that is known: its
    // element is marked corrupt and keeps its default.
    std::string bad_crc = f::record("a-1", "bad").replace(34, 4, "0000");
    // Thirty letters from offset 3 fill the key field up to its end at 33 and leave no NUL. The
    // record begins like a-2 but must not be taken for it.
    std::string no_nul = f::record("a-2", "long").replace(3, 30, std::string(30, 'k'));
    // The keys are out of order, and a-0 and a-4 come twice. The later record wins, so a-0 ends as
    // "again" and a-4 as "second". An unknown key and the two bad records stand in between to show
    // that reading goes on after them.
    std::string content = f::control(3) + f::record("a-3", "three") + f::record("zz", "unknown") +
                          f::record("a-0", "zero") + bad_crc + f::record("a-2", "two") +
                          f::record("a-4", "first") + f::record("a-4", "second") + no_nul +
                          f::record("a-6", "six") + f::record("a-5", "five") +
                          f::record("a-7", "seven") + f::record("a-0", "again");
    struct row {
        char const* name;
        std::string file;
        bool compressed;
    } rows[] = {{"compressed", f::compressed(content), true}, {"plain", content, false}};
    for (auto const& r : rows) {
        std::string b = base + "-" + r.name;
        f::put(b + ".0", r.file);
        agent a(b, 3, 5000, false, false, r.compressed);
        std::vector<std::unique_ptr<element>> e;
        // One element more than the file has keys for: a-8 has no record and keeps its default.
        for (int i = 0; i < 9; ++i)
            e.emplace_back(new element(a, "a-" + std::to_string(i), "default"));
        ASSERT_TRUE(a.read(out, false)) << r.name << out.str();
        std::vector<std::string> values;
        for (auto const& x : e)
            values.push_back(x->peek());
        EXPECT_EQ(values, (std::vector<std::string>{"again", "default", "two", "three", "second",
                                                    "five", "six", "seven", "default"}))
            << r.name;
        EXPECT_EQ(e[1]->state(), lum::configs::element_state::corrupt) << r.name;
        // A value that came from the store is not a change, so loading alone gives the next save
        // nothing to write.
        EXPECT_FALSE(e[2]->modified()) << r.name;
    }
}

TEST_F(Store, ChecksumMismatchIsReported) {
    f::put(file(0), f::compressed(f::plain(store_records(8, {"only"})), 0xFFFFFFFF));
    agent a(base, 3, 5000, false, false, true);
    element e(a, "key-0", "default");
    // The wrong header checksum is reported, but the read still succeeds because this is the only
    // file.
    ASSERT_TRUE(a.read(out, false));
    EXPECT_NE(out.str().find(" checksum failed."), std::string::npos) << out.str();
}

TEST_F(Store, ShortPlainFileIsRefused) {
    // Three bytes are too few even for the four of the magic.
    f::put(file(0), "abc");
    agent a(base, 3, 5000, false, false, false);
    element e(a, "key-0", "");
    EXPECT_FALSE(a.read(out, true));
    EXPECT_NE(out.str().find(file(0) + ": read header failed"), std::string::npos) << out.str();
}

TEST_F(Store, ImportTakesTheFileAsModifications) {
    agent a(base, 3, 5000, false, false, true);
    element kept(a, "key-0", "d0"), absent(a, "key-1", "d1"), digest(a, "uid-201", "");
    kept.set("saved-0");
    absent.set("saved-1");
    ASSERT_TRUE(a.write(out, false, false));

    std::string path = dir + "/restore.bin";
    f::put(path, f::compressed(f::plain({{"config-control", "ver=99"},
                                         {"key-0", "imported"},
                                         {"uid-201", "0123456789abcdef"},
                                         {"unknown", "x"}})));
    // An import replaces the current values and leaves the saved ones, so everything that differs
    // becomes an unsaved change and undo() still has something to go back to.
    ASSERT_TRUE(a.import_config(path.c_str(), out, false));
    EXPECT_STREQ(kept.peek(), "imported");
    EXPECT_STREQ(kept.saved(), "saved-0");
    EXPECT_TRUE(kept.modified());
    // An element that the file does not mention goes to its default, not to its saved value: the
    // import stands for a whole configuration and is not merged into the present one.
    EXPECT_STREQ(absent.peek(), "d1");
    EXPECT_TRUE(absent.modified());
    EXPECT_STREQ(digest.peek(), "0123456789abcdef");   // password digests come along
    // The file's "ver=99" is not taken over. The store goes on counting from its own version, so
    // the save below is version 2 at index 2.
    EXPECT_EQ(a.version(), 1);

    ASSERT_TRUE(a.write(out, false, false));
    // The record "unknown" has no element, so it is not carried into the saved file.
    EXPECT_EQ(f::decode(file(2)), (f::records{{"config-control", "ver=2"},
                                              {"key-0", "imported"},
                                              {"key-1", "d1"},
                                              {"uid-201", "0123456789abcdef"}}));
}

TEST_F(Store, ImportOfAnUnusableFileChangesNothing) {
    agent a(base, 3, 5000, false, false, true);
    element e(a, "key-0", "d0");
    e.set("mine");
    // After commit() the value counts as saved, so a later modified() could only come from one of
    // the imports.
    e.commit();
    std::string bad = dir + "/bad.bin";
    // The control record is good and only the element's CRC is wrong; the import must still be
    // refused without touching the element.
    f::put(bad, f::record("config-control", "ver=1") + f::record("key-0", "x").replace(34, 4, "ffff"));
    EXPECT_FALSE(a.import_config(bad.c_str(), out, false));
    std::string cut = dir + "/cut.bin";
    // Twenty bytes keep the 8 of the header and only 12 of the stream, so it ends before it is
    // complete.
    f::put(cut, f::compressed(f::plain(store_records(1, {"x"}))).substr(0, 20));
    EXPECT_FALSE(a.import_config(cut.c_str(), out, false));
    EXPECT_FALSE(a.import_config((dir + "/missing").c_str(), out, false));
    EXPECT_STREQ(e.peek(), "mine");
    EXPECT_FALSE(e.modified());
}

TEST_F(Store, FilesAndDirectoriesAreNotWorldWritable) {
    // Neither "a" nor "a/b" exists yet, so the agent has to make both on the way to its first
    // file.
    std::string deep = dir + "/a/b/zel";
    agent a(deep, 3, 5000, true, false, true);
    element e(a, "uid-0", "digest");
    ASSERT_TRUE(a.write(out, false, false));
    struct stat info;
    ASSERT_EQ(::stat((dir + "/a/b").c_str(), &info), 0);
    // The mask takes in the set-id and sticky bits as well, so an extra one of those would fail
    // the test too.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((deep + ".1").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    std::string exported = dir + "/export.bin";
    ASSERT_TRUE(a.export_config(exported.c_str(), false, out, false, false));
    ASSERT_EQ(::stat(exported.c_str(), &info), 0);
    // An export holds the same digests as the store, so it must be just as closed to other users.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // A file where a directory should be: the path cannot be made.
    f::put(dir + "/plainfile", "x");
    EXPECT_FALSE(agent::make_base_path((dir + "/plainfile/zel").c_str()));
}

// Works on the fixed path with no clearing before or after, so it may find files of an earlier run
// and leaves its own behind.
TEST(DeviceStore, TheDaemonsStoreOnTheDevicesFlash) {
    std::string const base = "/etc/config/zel";
    std::ostringstream out;
    {
        agent a(base, 3, 5000, true, false, true);
        element e(a, "uid-201", "");
        // The result is left unchecked because the very first run finds no store. Reading still
        // matters: it sets the version and index that the save goes on from.
        a.read(out, false);
        e.set("device flash");
        ASSERT_TRUE(a.write(out, false, false)) << out.str();
    }
    agent b(base, 3, 5000, true, false, true);
    element e(b, "uid-201", "");
    ASSERT_TRUE(b.read(out, false));
    EXPECT_STREQ(e.peek(), "device flash");
    // The index depends on how many saves were made before, so it is asked from the agent and not
    // fixed at 1.
    EXPECT_TRUE(f::exists(base + "." + std::to_string(b.current_index())));
}
