// The tar extractor against archives of GNU tar and python's tarfile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lum/untar/untar.h"
#include "support/device.h"

namespace {

using lum::test::read_file;

// Each test builds an archive with the tar program, with a python script or by hand in memory,
// hands it to lum::untar::from_file or from_memory, and then inspects what landed under /tmp. The
// fixture clears the fixed /tmp paths and sets a known umask first, so tests that share these
// paths must not run at the same time. A refused archive shows up as a thrown lum::untar::error,
// while a skipped entry shows up only as a line on the captured standard output. Shell commands
// report through their exit code, with -1 for one that did not exit normally.
int sh(std::string const& command) {
    int const status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The temporary stream is closed at the end of the statement, so the data is in the file before
// the next command reads it.
void write_file(std::string const& path, std::string const& data) { std::ofstream(path) << data; }

// The script gets the kind and the output path. EXPECT is used because ASSERT cannot return from a
// function with a result, so a failing script is recorded and the test goes on.
std::string archive(char const* kind) {
    std::string const out = std::string("/tmp/") + kind + ".tar";
    EXPECT_EQ(sh("python3 " + lum::test::source_dir() + "/tests/runtime/untar_archives.py " + kind +
                 " " + out),
              0);
    return out;
}

// One ustar entry: its header and its data in whole blocks.
std::string entry(std::string const& name, char type, std::string const& data) {
    // The zero fill leaves unset fields empty and ends shorter names with a NUL. The name field is
    // 100 bytes long, so a longer name would run into the mode.
    std::string h(512, '\0');
    h.replace(0, name.size(), name);
    std::snprintf(&h[100], 8, "%07o", 0644);
    // Numbers are octal text with a closing NUL: 12 bytes of data give "00000000014", eleven
    // digits that fill the 12-byte field.
    std::snprintf(&h[124], 12, "%011lo", static_cast<unsigned long>(data.size()));
    h[156] = type;
    h.replace(257, 5, "ustar");
    h.replace(263, 2, "00");
    // The checksum is taken as if its own eight bytes (148 to 155) were blanks, so they are
    // counted here as 8 * 32 = 256 and left out of the loop.
    unsigned sum = 8 * ' ';
    for (std::size_t i = 0; i < h.size(); ++i)
        if (i < 148 || i >= 156)
            sum += static_cast<unsigned char>(h[i]);
    // This must come after all other header fields are set, since any later change would make the
    // sum wrong. Six digits are enough: 512 bytes of 255 add up to 130560, octal 377000.
    std::snprintf(&h[148], 8, "%06o", sum);
    std::string padded = data;
    // Rounds up to whole blocks: 12 bytes become 512, 513 become 1024, and empty data stays empty,
    // so such an entry is a header alone.
    padded.resize((data.size() + 511) / 512 * 512, '\0');
    return h + padded;
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is
// missing.
bool exists(std::string const& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

class Untar : public testing::Test {
protected:
    void SetUp() override {
        // The pattern out* also covers the numbered and per-format directories that some tests
        // make.
        ASSERT_EQ(sh("rm -rf /tmp/src /tmp/out* /tmp/outside && mkdir -p /tmp/outside"), 0);
        // The mask belongs to the whole process and is inherited by the shell commands, so it
        // decides the modes of the source tree as well. TearDown puts the old one back for later
        // tests.
        old_mask_ = ::umask(022);
    }
    void TearDown() override { ::umask(old_mask_); }

    // A tree with the sizes around a block and names around the limits
    // of the ustar name and prefix fields.
    static void make_tree(bool unsplittable_name) {
        std::string const n100(100, 'n');
        std::string const part(70, 'p');
        // A failed ASSERT here leaves only make_tree; the calling test carries on.
        ASSERT_EQ(sh("mkdir -p /tmp/src/web/img /tmp/src/empty-dir /tmp/src/" + part + "/" + part), 0);
        write_file("/tmp/src/web/index.asp", "<% zelGet(); %>\n");
        write_file("/tmp/src/zero", "");
        // The fill letter changes with the size (511 gives 'r', 512 's', 513 't'), so data mixed
        // up between neighbouring files shows in the comparison.
        for (int size : {1, 511, 512, 513, 5000})
            write_file("/tmp/src/web/img/s" + std::to_string(size), std::string(static_cast<std::size_t>(size), 'a' + size % 26));
        write_file("/tmp/src/" + n100.substr(0, 96), "ninety-six");
        // "web/" and 96 letters make exactly 100 characters, which fill the name field with no
        // room for a closing NUL. Packed from "." the name gains "./" and has to be split.
        write_file("/tmp/src/web/" + std::string(96, 'm'), "hundred in all");
        // Too long for the name field, but it can be split at a slash: the directories go into the
        // prefix field and the 60 letters into the name.
        write_file("/tmp/src/" + part + "/" + part + "/" + std::string(60, 'e'), "prefix");
        // A single component of 200 characters has no slash to split at, so plain ustar cannot
        // store it; the pax and gnu formats can.
        if (unsplittable_name)
            write_file("/tmp/src/" + part + "/" + std::string(200, 'u'), "long");
    }

    mode_t old_mask_ = 022;
};

TEST_F(Untar, UnpacksWhatGnuTarPacks) {
    struct row {
        char const* format;
        bool unsplittable;
    } const rows[] = {{"ustar", false}, {"pax", true}, {"gnu", true}};
    for (row const& r : rows) {
        // SetUp runs once per test, not per row, so the tree is rebuilt here for each format.
        ASSERT_EQ(sh("rm -rf /tmp/src"), 0);
        make_tree(r.unsplittable);
        std::string const tar = std::string("/tmp/") + r.format + ".tar";
        ASSERT_EQ(sh(std::string("tar --format=") + r.format + " -cf " + tar + " -C /tmp/src ."), 0);
        std::string const out = std::string("/tmp/out-") + r.format;
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        lum::untar::from_file(out, tar.c_str());
        // diff -r fails on a missing, extra or differing file and on a missing empty directory,
        // but it does not compare modes.
        EXPECT_EQ(sh("diff -r /tmp/src " + out), 0) << r.format;

        // The same archive from memory.
        std::string const data = read_file(tar);
        std::string const mem = out + "-mem";
        ASSERT_EQ(::mkdir(mem.c_str(), 0755), 0);
        lum::untar::from_memory(mem, data.data(), data.size());
        EXPECT_EQ(sh("diff -r /tmp/src " + mem), 0) << r.format << " from memory";
    }
}

TEST_F(Untar, ModesFollowTheMask) {
    make_tree(false);
    ASSERT_EQ(sh("tar --format=ustar -cf /tmp/m.tar -C /tmp/src web"), 0);
    // File modes are the archived 0644 less the mask, so 027 gives 0640. Directories start from
    // 0777 instead: the tree was packed with 0755 directories, yet mask 0 yields 0777.
    struct row {
        mode_t mask, file, dir;
    } const rows[] = {{022, 0644, 0755}, {027, 0640, 0750}, {0, 0644, 0777}};
    for (row const& r : rows) {
        ASSERT_EQ(sh("rm -rf /tmp/out && mkdir /tmp/out"), 0);
        ::umask(r.mask);
        lum::untar::from_file("/tmp/out", "/tmp/m.tar");
        struct stat f, d;
        ASSERT_EQ(::stat("/tmp/out/web/index.asp", &f), 0);
        ASSERT_EQ(::stat("/tmp/out/web/img", &d), 0);
        EXPECT_EQ(f.st_mode & 07777, r.file) << "mask " << r.mask;
        EXPECT_EQ(d.st_mode & 07777, r.dir) << "mask " << r.mask;
    }
}

TEST_F(Untar, BadChecksumStopsAfterTheEntriesBefore) {
    std::string const tar = archive("checksum");
    ASSERT_EQ(::mkdir("/tmp/out", 0755), 0);
    try {
        lum::untar::from_file("/tmp/out", tar.c_str());
        // Reached only when nothing was thrown; FAIL leaves the test at once.
        FAIL() << "no error";
    } catch (lum::untar::error const& e) {
        EXPECT_EQ(e.message(), "invalid header checksum");
    }
    // Extraction is not undone on an error: what came before the bad header stays, while the bad
    // entry and the one after it are absent.
    EXPECT_EQ(read_file("/tmp/out/a"), "A");
    EXPECT_FALSE(exists("/tmp/out/b"));
    EXPECT_FALSE(exists("/tmp/out/c"));
}

TEST_F(Untar, NothingLandsOutsideTheTarget) {
    std::string const tar = archive("escape");
    // The target is a level below /tmp/out, so that an entry climbing one directory up would land
    // where the test can see it. The two links, one to a directory and one to a file, are in place
    // before extraction.
    ASSERT_EQ(sh("mkdir -p /tmp/out/sub && echo precious > /tmp/outside/file"
                 " && ln -s /tmp/outside /tmp/out/sub/link && ln -s /tmp/outside/file /tmp/out/sub/lf"),
              0);
    testing::internal::CaptureStdout();
    lum::untar::from_file("/tmp/out/sub", tar.c_str());
    std::string const out = testing::internal::GetCapturedStdout();
    // tr joins the names into one line with a blank after each, so a lone file reads as "file ".
    EXPECT_EQ(sh("ls -A /tmp/outside | tr '\\n' ' ' > /tmp/listing"), 0);
    EXPECT_EQ(read_file("/tmp/listing"), "file ");
    EXPECT_EQ(read_file("/tmp/outside/file"), "precious\n");
    EXPECT_FALSE(exists("/tmp/out/up"));
    EXPECT_FALSE(exists("/tmp/abs"));
    EXPECT_FALSE(exists("/tmp/out/x"));
    EXPECT_EQ(read_file("/tmp/out/sub/ok"), "good") << "the entries after the bad ones";
    EXPECT_NE(out.find("untar: path `link' contains a file"), std::string::npos) << out;
}

TEST_F(Untar, OtherEntryTypesAreSkippedWithTheirData) {
    std::string const tar = archive("types");
    ASSERT_EQ(::mkdir("/tmp/out", 0755), 0);
    lum::untar::from_file("/tmp/out", tar.c_str());
    EXPECT_EQ(read_file("/tmp/out/ok"), "good");
    // The 1000 bytes span two blocks. They come out whole only if the reader is still aligned on
    // block boundaries after the skipped entries.
    EXPECT_EQ(read_file("/tmp/out/after"), std::string(1000, 'z'));
    for (char const* name : {"sl", "hl", "ff"})
        EXPECT_FALSE(exists(std::string("/tmp/out/") + name)) << name;
    EXPECT_EQ(sh("ls -A /tmp/out | tr '\\n' ' ' > /tmp/listing"), 0);
    EXPECT_EQ(read_file("/tmp/listing"), "after ok ");
}

// A pax header names the next entry; one whose records are not
// "<length> <key>=<value>\n" refuses the archive (a negative length
// once made the walk go back and forth for ever).
TEST_F(Untar, PaxRecordsNameTheNextEntryOrRefuseTheArchive) {
    // A record's length counts its own digits, the blank and the newline: "12 path=new\n" is 2 + 1
    // + 8 + 1 = 12. In "11 path=new\n" the record would end on the 'w' instead of the newline. "11
    // pathnew\n" has the right length, so only the missing '=' can refuse it.
    struct row {
        char const* name;
        std::string records;
        char const* next;   // where b lands; null: refused after a
    } const rows[] = {
        {"path", "12 path=new\n", "new"},
        {"other keys around it", "11 mtime=1\n12 path=new\n8 uid=0\n", "new"},
        {"no path", "11 mtime=1\n", "b"},
        {"value with '=' and blanks", "15 path=n= e w\n", "n= e w"},
        {"negative length", "-6 path=new\n", nullptr},
        {"zero length", "0 path=new\n", nullptr},
        {"length beyond the records", "99 path=new\n", nullptr},
        {"length too short for the line", "5 path=new\n", nullptr},
        {"length a little short", "11 path=new\n", nullptr},
        {"huge length", "99999999999999999999999 path=new\n", nullptr},
        {"no length", "path=new\n", nullptr},
        {"no blank", "11path=new\n", nullptr},
        {"no '='", "11 pathnew\n", nullptr},
        {"good then bad", "12 path=new\n-1 x\n", nullptr},
    };
    for (row const& r : rows) {
        ASSERT_EQ(sh("rm -rf /tmp/out && mkdir /tmp/out"), 0);
        // The 'x' entry sits between a and b, so it applies to b alone. The two zero blocks mark
        // the end of the archive.
        std::string const tar = entry("a", '0', "A") + entry("PaxHeaders/b", 'x', r.records) +
                                entry("b", '0', "B") + std::string(1024, '\0');
        std::string error;
        try {
            lum::untar::from_memory("/tmp/out", tar.data(), tar.size());
        } catch (lum::untar::error const& e) {
            error = e.message();
        }
        EXPECT_EQ(read_file("/tmp/out/a"), "A") << r.name;
        if (r.next) {
            EXPECT_EQ(error, "") << r.name;
            EXPECT_EQ(read_file(std::string("/tmp/out/") + r.next), "B") << r.name;
        } else {
            EXPECT_EQ(error, "invalid extended header") << r.name;
            // With a alone in the listing, b was written neither under its own name nor under the
            // one from the records.
            EXPECT_EQ(sh("ls -A /tmp/out | tr '\\n' ' ' > /tmp/listing"), 0);
            EXPECT_EQ(read_file("/tmp/listing"), "a ") << r.name;
        }
    }
}

TEST_F(Untar, PathsThroughFilesAndEmptyEntries) {
    std::string const tar = archive("path");
    ASSERT_EQ(::mkdir("/tmp/out", 0755), 0);
    testing::internal::CaptureStdout();
    lum::untar::from_file("/tmp/out", tar.c_str());
    std::string const out = testing::internal::GetCapturedStdout();
    // The comparison is exact, so the entry below the plain file f is the only one reported, and f
    // keeps its content.
    EXPECT_EQ(out, "untar: path `f' contains a file: File exists\n");
    EXPECT_EQ(read_file("/tmp/out/f"), "file");
    struct stat st;
    ASSERT_EQ(::stat("/tmp/out/empty", &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(read_file("/tmp/out/d/big").size(), 2048u);
}

TEST_F(Untar, MemoryThatEndsEarlyStopsAtTheLastWholeBlock) {
    std::string const tar = archive("path");
    std::string const data = read_file(tar);
    // Headers f, f/x and empty with their data, then d/big's header and
    // two of its four data blocks.
    std::size_t const cut = 512 * 2 + 512 * 2 + 512 + 512 + 2 * 512 + 100;
    // Without this guard a shorter archive would have from_memory read past the end of the buffer.
    ASSERT_GT(data.size(), cut);
    ASSERT_EQ(::mkdir("/tmp/out", 0755), 0);
    testing::internal::CaptureStdout();
    lum::untar::from_memory("/tmp/out", data.data(), cut);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file("/tmp/out/f"), "file");
    // Two whole blocks make 1024 bytes; the 100 bytes of the third block are dropped.
    EXPECT_EQ(read_file("/tmp/out/d/big").size(), 1024u) << "cut to what the memory holds";
}

TEST_F(Untar, MissingTargetsAndArchives) {
    char before[PATH_MAX];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    std::string const tar = archive("path");
    // A missing target is neither an error nor created, whereas a missing archive throws.
    EXPECT_NO_THROW(lum::untar::from_file("/tmp/no-such-dir", tar.c_str()));
    EXPECT_FALSE(exists("/tmp/no-such-dir"));
    try {
        lum::untar::from_file("/tmp", "/tmp/no-such.tar");
        FAIL() << "no error";
    } catch (lum::untar::error const& e) {
        // what() carries the bare message; the "untar: " prefix is added by the stream operator.
        EXPECT_STREQ(e.what(), "cannot open tar file");
        std::ostringstream printed;
        printed << e;
        EXPECT_EQ(printed.str(), "untar: cannot open tar file") << "as callers print it";
    }
    char after[PATH_MAX];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

TEST_F(Untar, TheWorkingDirectoryNeverMoves) {
    make_tree(true);
    ASSERT_EQ(sh("tar -cf /tmp/w.tar -C /tmp/src ."), 0);
    char before[PATH_MAX];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    std::atomic<bool> done{false}, moved{false};
    // The working directory is shared by all threads, so the watcher would see a change made by
    // the extractor. Nothing before the join may leave the test early, because destroying a thread
    // that is still joinable ends the program.
    std::thread watcher([&] {
        char now[PATH_MAX];
        while (!done)
            if (!::getcwd(now, sizeof now) || std::string(now) != before)
                moved = true;
    });
    // Repeated runs give the polling thread more chances to catch a brief change.
    for (int i = 0; i < 20; ++i) {
        std::string const out = "/tmp/out" + std::to_string(i);
        ::mkdir(out.c_str(), 0755);
        lum::untar::from_file(out, "/tmp/w.tar");
    }
    // Must be set before the join, or the watcher would loop for ever.
    done = true;
    watcher.join();
    EXPECT_FALSE(moved);
}

}  // namespace
