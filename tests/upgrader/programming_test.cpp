// Programming the partition: the whole run of the upgrader on the
// simulated board and the flash model, one table of payload, partition
// and model failure against the console, the records in their order, the
// partition's bytes and the LEDs at the end.  Every row ends in the
// restart.
#include <cerrno>

#include "upgrader_fixture.h"

using namespace upgradertest;

namespace {

constexpr char const* image_path = "/tmp/upgrader-test/fw.img";
constexpr char const* killing = "upgrader: killing tasks...\n";
constexpr char const* starting = "upgrader: starting reprogramming\n";

// The text from "starting" on for a successful run. The newline before the last line is added even
// after a full row of marks, so 40 blocks would leave an empty line. N stands where
// without_seconds replaces the measured time.
std::string completed(unsigned blocks) {
    return std::string(starting) + marks(blocks) +
           "\nupgrader: programming successfully completed is N seconds\n";
}

// The length is the payload rounded up to whole blocks: 2 * block + 1 bytes unlock 3 * block,
// written "unlock 0x0 +0x30000".
std::string unlock(std::uint64_t length) { return "unlock 0x0 +" + hex_offset(length); }

struct program_row {
    int line;
    char const* what;
    std::uint64_t payload;
    std::uint64_t partition;
    // The model's failure, or the image's, set before the run.
    std::function<void(test_files&)> failure;
    std::string console;                // after "killing tasks"
    std::vector<std::string> records;   // from the unlock on
    // This and the next field feed flash_after: that many blocks become 0xff, then the payload
    // bytes go over them. In the short write row 2 blocks are erased and block + 100 bytes
    // written, so the rest of the second block stays 0xff.
    unsigned erased;                    // blocks erased
    std::uint64_t written;              // payload bytes in the partition
    char const* leds;
};

// Has to hold the longest payload that uses it, the 85 blocks of the marks row.
constexpr std::uint64_t partition = 96 * block;

auto const none = [](test_files&) {};

// The LEDs end at 3/3 on success and 2/2 on failure, and alternate 3/2 and 2/3 between even and
// odd blocks. A block's mark comes before its erase: when block 3 refuses, four marks are out but
// only blocks 0 to 2 are complete, and the offset shown is 3 * 65536 = 196608. Rows that fail
// before the unlock expect no records, since hardware_records starts there; their LEDs are checked
// through the last field.
std::vector<program_row> const rows = {
    {__LINE__, "an empty payload", 0, partition, none, completed(0),
     {unlock(0), "leds 3/3"}, 0, 0, "leds 3/3"},
    {__LINE__, "whole blocks: the unlock is the payload", 2 * block, partition, none,
     completed(2), std::vector<std::string>{unlock(2 * block)} + block_records(2, 2 * block) +
                       std::vector<std::string>{"leds 3/3"},
     2, 2 * block, "leds 3/3"},
    {__LINE__, "one byte more: a last block of one byte", 2 * block + 1, partition, none,
     completed(3), std::vector<std::string>{unlock(3 * block)} + block_records(3, 2 * block + 1) +
                       std::vector<std::string>{"leds 3/3"},
     3, 2 * block + 1, "leds 3/3"},
    {__LINE__, "85 blocks: two rows of 40 marks and one of 5", 85 * block - 1000, partition, none,
     completed(85), std::vector<std::string>{unlock(85 * block)} +
                        block_records(85, 85 * block - 1000) + std::vector<std::string>{"leds 3/3"},
     85, 85 * block - 1000, "leds 3/3"},
    {__LINE__, "the whole partition", 8 * block, 8 * block, none, completed(8),
     std::vector<std::string>{unlock(8 * block)} + block_records(8, 8 * block) +
         std::vector<std::string>{"leds 3/3"},
     8, 8 * block, "leds 3/3"},
    {__LINE__, "a payload larger than the partition", 8 * block + 1, 8 * block, none,
     std::string(starting) + "upgrader: file too large for flash\n", {}, 0, 0, "leds 2/2"},
    {__LINE__, "MEMGETINFO fails", block, partition,
     [](test_files&) { sim::fail_request(mtd::device, 0x80204D01ul, EIO); },
     std::string(starting) + "upgrader: can't ioctl flash device\n", {}, 0, 0, "leds 2/2"},
    {__LINE__, "the flash device will not open", block, partition,
     [](test_files&) { sim::fail_open(mtd::device, ENODEV); },
     std::string(starting) + "upgrader: can't open flash device\n", {}, 0, 0, "leds 2/2"},
    {__LINE__, "an erase fails at block 3", 6 * block, partition,
     [](test_files&) { mtd::fail_erase_at(3 * block, EIO); },
     std::string(starting) + marks(4) + "upgrader: can't erase flash at offset 196608\n",
     std::vector<std::string>{unlock(6 * block)} + block_records(3, 6 * block) +
         std::vector<std::string>{"leds 2/3", "feed", "erase 0x30000 refused", "leds 2/2"},
     3, 3 * block, "leds 2/2"},
    {__LINE__, "a short write", 3 * block, partition,
     [](test_files&) { mtd::short_write_at(block, 100); },
     std::string(starting) + marks(2) + "upgrader: flash write IO error during upgrade\n",
     std::vector<std::string>{unlock(3 * block)} + block_records(1, 3 * block) +
         std::vector<std::string>{"leds 2/3", "feed", "erase 0x10000", "feed",
                                  "write 0x10000 +0x64", "leds 2/2"},
     2, block + 100, "leds 2/2"},
    // A short read in the middle used to erase the next block ahead of the
    // write position: the next write landed in the block just written.
    {__LINE__, "short reads", 3 * block + 5, partition,
     [](test_files& f) { f.most_per_read = 1000; }, completed(4),
     std::vector<std::string>{unlock(4 * block)} + block_records(4, 3 * block + 5) +
         std::vector<std::string>{"leds 3/3"},
     4, 3 * block + 5, "leds 3/3"},
    // The end of the file used to end the loop as a success.
    {__LINE__, "a file that shrinks half-way", 5 * block, partition,
     [](test_files& f) {
         // The check reads the file before any rewind, so rewinds > 0 limits the cut to the
         // programming pass. Once two blocks have been read, only 10 bytes of the third remain:
         // its mark is printed, but it is never erased. hardware_records keeps just the last of
         // adjacent LED states, so the closing 2/2 would cover any change made for that third
         // block.
         f.after_read = [](std::uint64_t at, int rewinds) {
             if (rewinds > 0 && at >= up::header_size + 2 * block)
                 ::truncate(image_path, static_cast<off_t>(up::header_size + 2 * block + 10));
         };
     },
     std::string(starting) + marks(3) + "upgrader: read IO error during upgrade\n",
     std::vector<std::string>{unlock(5 * block)} + block_records(2, 5 * block) +
         std::vector<std::string>{"leds 2/2"},
     2, 2 * block, "leds 2/2"},
};

class ProgramTest : public upgrader_test {};

}  // namespace

TEST_F(ProgramTest, TheTable) {
    for (auto const& row : rows) {
        SetUp();
        // Must follow SetUp, which installs a partition of 64 blocks, too small for the 85-block
        // row. It also refills old_flash_, the base flash_after works from.
        use_partition(row.partition);
        // The row's line is the seed, so rows have different payloads.
        std::string payload = pattern(static_cast<std::size_t>(row.payload), row.line);
        make_image(payload, image_path);
        // Comes after SetUp, which replaces files_ and resets the simulated hardware, and would
        // undo a fault set earlier.
        row.failure(files_);

        // The simulated restart returns, so failed and successful rows share this status; the
        // console, records, flash and LEDs tell them apart.
        EXPECT_EQ(run({image_path}), up::exit_restart_returned) << "row " << row.line;
        EXPECT_EQ(without_seconds(console_.str()), killing + row.console)
            << "row " << row.line << ": " << row.what;
        EXPECT_EQ(hardware_records(feed_sequences()), row.records)
            << "row " << row.line << ": " << row.what;
        std::string flash = bytes_of(flash_file);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both partitions, up to 6 MiB
        // of binary each, on a mismatch.
        EXPECT_TRUE(flash == flash_after(row.erased, payload, row.written))
            << "row " << row.line << ": " << row.what << ": the partition differs";
        EXPECT_EQ(final_leds(), row.leds) << "row " << row.line << ": " << row.what;
        EXPECT_EQ(events_.back(), "restart") << "row " << row.line << ": " << row.what;
        TearDown();
    }
}

// The bytes written are the ones checked, whatever happens to the file's
// name after the check.
TEST_F(ProgramTest, AFileReplacedOrRemovedAfterTheCheckChangesNothing) {
    struct change {
        char const* what;
        std::function<void()> apply;
    };
    std::string const other = "/tmp/upgrader-test/other.img";
    change const changes[] = {
        {"replaced by another valid image",
         [&] {
             // The new image is built under another name in the same folder and renamed over the
             // first. The name then leads to a new file, while a descriptor already open still
             // reads the old one.
             make_image(pattern(4 * block, 2), other);
             ::rename(other.c_str(), image_path);
         }},
        {"removed", [] { ::unlink(image_path); }},
        {"rewritten in place by a shorter one",
         [] { write_file(image_path, bytes_of(image_path).substr(0, 1000)); }},
    };
    for (auto const& c : changes) {
        SetUp();
        std::string payload = pattern(3 * block + 7, 3);
        make_image(payload, image_path);
        bool changed = false;
        // The run waits several times; the flag applies the change at the first wait only. The
        // lambda refers to this iteration's locals, so it must not be called after the iteration;
        // SetUp clears it for the next.
        on_pause_ = [&](unsigned long) {
            if (!changed)
                c.apply();
            changed = true;
        };
        EXPECT_EQ(run({image_path}), up::exit_restart_returned) << c.what;
        // A starts-with test on the description, so rewording that entry would send it to the
        // wrong branch. Unlike the other two changes, this one truncates the very file that is
        // open: 1000 bytes leave 872 of payload after the header, less than the first block.
        if (std::string(c.what).rfind("rewritten", 0) == 0) {
            // the checked bytes are gone: refused before anything is erased
            EXPECT_EQ(console_.str(), std::string(killing) + starting +
                                          "upgrader: read IO error during upgrade\n");
            // Not even an unlock is recorded: the first block has to be read in full before the
            // partition is touched.
            EXPECT_TRUE(mtd::records().empty());
            EXPECT_TRUE(bytes_of(flash_file) == old_flash_);
            EXPECT_EQ(final_leds(), "leds 2/2");
        } else {
            // 3 * block + 7 bytes take four blocks, the last one holding 7.
            EXPECT_EQ(without_seconds(console_.str()), killing + completed(4)) << c.what;
            EXPECT_TRUE(bytes_of(flash_file) == flash_after(4, payload, payload.size())) << c.what;
            EXPECT_EQ(final_leds(), "leds 3/3") << c.what;
        }
        TearDown();
    }
}

TEST_F(ProgramTest, WithoutAWatchdogProgrammingRunsUnfed) {
    // Set after the fixture's SetUp, whose watchdog::reset would otherwise come later and could
    // undo it.
    watchdog::set_present(false);
    std::string payload = pattern(2 * block + 1, 6);
    make_image(payload, image_path);
    EXPECT_EQ(run({image_path}), up::exit_restart_returned);
    EXPECT_EQ(without_seconds(console_.str()), killing + completed(3));
    EXPECT_EQ(watchdog::feeds(), 0u);
    std::vector<std::string> expected{unlock(3 * block)};
    // The order of LEDs, erases and writes must be the usual one with just the feeds taken out. A
    // write still separates one block's LED state from the next, so no two of them merge.
    for (auto const& r : block_records(3, payload.size()))
        if (r != "feed")
            expected.push_back(r);
    expected.push_back("leds 3/3");
    EXPECT_EQ(hardware_records(feed_sequences()), expected);
    EXPECT_TRUE(bytes_of(flash_file) == flash_after(3, payload, payload.size()));
}

TEST_F(ProgramTest, AnUnknownBoardIsProgrammedOnTheFallbackUnit) {
    lum::platform::factory_model::set_number(3, 9999);   // a product code no board has
    std::string payload = pattern(2 * block, 5);
    make_image(payload, image_path);
    EXPECT_EQ(run({image_path}), up::exit_restart_returned);
    // The warning stands between the killing and starting lines, and the rest is the text of an
    // ordinary successful run.
    EXPECT_EQ(without_seconds(console_.str()),
              std::string(killing) + "upgrader: invalid board support, continuing\n" + completed(2));
    EXPECT_NE(stdout_.find("Unknown board revision"), std::string::npos) << stdout_;
    // Waits for two lines, "starting" and the warning, and looks at the last. The assertion keeps
    // back() from being called on an empty vector if nothing arrived.
    auto lines = receiver_->take(2);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              (syslog_line{error, "",
                           "Unable to find the board support package for this device, continuing"}));
    EXPECT_TRUE(bytes_of(flash_file) == flash_after(2, payload, payload.size()));
    EXPECT_EQ(final_leds(), "leds 3/3");
}
