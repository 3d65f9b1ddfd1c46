// The upgrader's checks before it touches anything: the command line, the
// image's signature and digest, the factory data.  Each refusal ends with
// status 1 and leaves the unit as it was: nothing signalled, fed,
// unlocked or erased.
#include "upgrader_fixture.h"

using namespace upgradertest;

namespace {

constexpr char const* image_path = "/tmp/upgrader-test/fw.img";

// prepare runs once the fixture has been reset, because SetUp would wipe both the image folder and
// the faults set in files_. Each row stores its own __LINE__, which the failure messages print to
// point back at the table.
struct check_row {
    int line;
    char const* what;
    // Makes the image (or nothing) and answers the command line's words.
    std::function<std::vector<std::string>(test_files&)> prepare;
    std::string console;
    std::vector<syslog_line> syslog;   // after "starting"
};

// 3089 bytes: three pieces of 1024 and a tail of 17, so the last byte sits at payload offset 3 *
// 1024 + 16 = 3088, the one the "last payload byte" row changes.
std::string payload() { return pattern(3 * 1024 + 17, 7); }

// A good image with one byte changed.
std::vector<std::string> changed_at(std::size_t at) {
    make_image(payload(), image_path);
    std::string bytes = bytes_of(image_path);
    // Flipping one bit guarantees a different byte whatever the pattern held there. The offset
    // counts from the start of the image, header included, and must lie inside it, since
    // operator[] does not check.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    write_file(image_path, bytes);
    return {image_path};
}

std::string const invalid = "upgrader: invalid image file\n";
// The ident stays empty because syslog_line's operator== compares only priority and text; the test
// checks the ident separately. The rows below copy this and the string above during static
// initialisation, so both must stay defined ahead of the table.
syslog_line const invalid_logged{error, "", "image file is invalid: upgrade failed"};

std::vector<check_row> const rows = {
    {__LINE__, "no argument", [](test_files&) { return std::vector<std::string>{}; },
     "upgrader: usage: /bin/upgrader filename\n", {}},
    {__LINE__, "a missing file",
     [](test_files&) { return std::vector<std::string>{"/tmp/upgrader-test/none.img"}; }, invalid,
     {{error, "", "can't open file: /tmp/upgrader-test/none.img"}, invalid_logged}},
    {__LINE__, "fewer than 128 bytes",
     [](test_files&) {
         make_image("", image_path);
         // An empty payload gives an image of exactly the 128 header bytes, so this cut leaves it
         // one byte short.
         write_file(image_path, bytes_of(image_path).substr(0, 127));
         return std::vector<std::string>{image_path};
     },
     invalid, {{error, "", "image file IO error"}, invalid_logged}},
    {__LINE__, "a wrong signature", [](test_files&) { return changed_at(5); },
     "upgrader: invalid upgrade header.\n" + invalid,
     {{error, "", "not a valid upgrade file"}, invalid_logged}},
    {__LINE__, "one payload byte changed",
     [](test_files&) { return changed_at(up::header_size + 2000); },
     "upgrader: checksum failed\n" + invalid,
     {{error, "", "image file checksum failed"}, invalid_logged}},
    {__LINE__, "the last payload byte changed",
     [](test_files&) { return changed_at(up::header_size + 3 * 1024 + 16); },
     "upgrader: checksum failed\n" + invalid,
     {{error, "", "image file checksum failed"}, invalid_logged}},
    {__LINE__, "a header byte that is not the signature changed (product code)",
     [](test_files&) { return changed_at(64); }, "upgrader: checksum failed\n" + invalid,
     {{error, "", "image file checksum failed"}, invalid_logged}},
    {__LINE__, "header byte 111 changed", [](test_files&) { return changed_at(111); },
     "upgrader: checksum failed\n" + invalid,
     {{error, "", "image file checksum failed"}, invalid_logged}},
    {__LINE__, "the digest changed", [](test_files&) { return changed_at(up::digest_offset + 15); },
     "upgrader: checksum failed\n" + invalid,
     {{error, "", "image file checksum failed"}, invalid_logged}},
    {__LINE__, "a payload byte more than the digest covers",
     [](test_files&) {
         make_image(payload(), image_path);
         // The stored digest was made without the extra byte, so the mismatch shows only if
         // hashing goes on to the end of the file.
         write_file(image_path, bytes_of(image_path) + "x");
         return std::vector<std::string>{image_path};
     },
     "upgrader: checksum failed\n" + invalid,
     {{error, "", "image file checksum failed"}, invalid_logged}},
    {__LINE__, "a read error in the payload",
     [](test_files& f) {
         make_image(payload(), image_path);
         // test_files compares the size requested, not the bytes available: a read that starts
         // below the limit but would cross it fails whole with EIO instead of coming back short.
         f.fail_beyond = up::header_size + 2 * 1024 + 5;
         return std::vector<std::string>{image_path};
     },
     "upgrader: IO error\n" + invalid, {{error, "", "image file IO error"}, invalid_logged}},
    {__LINE__, "a read error in the header",
     [](test_files& f) {
         make_image(payload(), image_path);
         // The limit falls inside the header, so the failure comes before a signature can be
         // compared. Syslog gets the same line as for a payload error, but the console lacks "IO
         // error".
         f.fail_beyond = 100;
         return std::vector<std::string>{image_path};
     },
     invalid, {{error, "", "image file IO error"}, invalid_logged}},
};

class CheckTest : public upgrader_test {
protected:
    // Nothing of the unit was touched.
    void expect_untouched(int line) {
        EXPECT_FALSE(recorded("signal_init")) << "row " << line;
        EXPECT_FALSE(recorded("signal_all")) << "row " << line;
        EXPECT_FALSE(recorded("sync")) << "row " << line;
        EXPECT_FALSE(recorded("restart")) << "row " << line;
        EXPECT_TRUE(mtd::records().empty()) << "row " << line;
        EXPECT_EQ(bytes_of(flash_file), old_flash_) << "row " << line;
        // hardware_records starts at the first unlock and is empty without one, so it would hide
        // stray feeds or LED writes. The two checks after it look at those directly.
        EXPECT_TRUE(hardware_records(feed_sequences()).empty()) << "row " << line;
        EXPECT_EQ(feed_sequences().size(), 0u) << "row " << line;
        EXPECT_TRUE(sim::register_writes().empty()) << "row " << line;
    }
};

}  // namespace

TEST_F(CheckTest, RefusedImagesEndWithStatusOneAndTouchNothing) {
    for (auto const& row : rows) {
        // The rows share one gtest test, so each resets the fixture by hand. gtest's own SetUp and
        // TearDown run around the whole loop as well, so both must bear being repeated.
        SetUp();
        auto args = row.prepare(files_);
        EXPECT_EQ(run(args), up::exit_refused) << "row " << row.line << ": " << row.what;
        EXPECT_EQ(console_.str(), row.console) << "row " << row.line << ": " << row.what;
        std::vector<syslog_line> expected{{info, "", "starting"}};
        expected.insert(expected.end(), row.syslog.begin(), row.syslog.end());
        // Waits until the expected number of lines has arrived or the time limit passes. Surplus
        // lines already received come back too, and make the comparison fail.
        auto got = receiver_->take(expected.size());
        EXPECT_EQ(got, expected) << "row " << row.line << ": " << row.what;
        for (auto const& l : got)
            EXPECT_EQ(l.ident, "upgrader") << "row " << row.line;
        // the console was the system's from the start
        ASSERT_FALSE(events_.empty());
        EXPECT_EQ(events_.front(), "console") << "row " << row.line;
        expect_untouched(row.line);
        TearDown();
    }
}

TEST_F(CheckTest, AnImageOfTheHeaderAloneIsValid) {
    // validate_image is called directly, so neither syslog nor the exit status plays a part; the
    // same program object checks both images in turn.
    up::program p(console_, settings());
    make_image("", image_path);
    EXPECT_EQ(p.validate_image(image_path), up::done);
    make_image(pattern(1024, 1), image_path);   // one whole piece
    EXPECT_EQ(p.validate_image(image_path), up::done);
    EXPECT_EQ(console_.str(), "");
}

TEST_F(CheckTest, UnreadableFactoryDataEndsWithStatusOne) {
    make_image(payload(), image_path);
    lum::platform::factory_model::fail_open(true);
    // The image is a good one, so the refusal can only come from the factory data; accordingly the
    // console has no "invalid image file" line.
    EXPECT_EQ(run({image_path}), up::exit_refused);
    EXPECT_EQ(console_.str(), "upgrader: invalid hardware config\n");
    EXPECT_EQ(receiver_->take(2),
              (std::vector<syslog_line>{{info, "", "starting"},
                                        {error, "", "failed to read hardware config: upgrade failed"}}));
    expect_untouched(__LINE__);
}
