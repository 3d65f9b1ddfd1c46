// The firmware partition's model behind the hardware seam: a file that
// behaves as NOR flash (locked blocks, erases of whole blocks to 0xFF,
// writes that only clear bits), with every operation recorded on the
// board clock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "lum/platform/hardware.h"
#include "lum/platform/hardware_sim.h"
#include "lum/platform/mtd_model.h"
#include "support/device.h"

namespace {

namespace hw = lum::platform::hardware;
namespace mtd = lum::platform::mtd_model;

// One erase block, the unit of locking and erasing. The log lines expected further down put it at
// 0x10000 bytes.
constexpr std::uint32_t block = mtd::erase_size;
constexpr char const* file = "/tmp/mtd-model-test";

void write_file(std::string const& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives each test a fresh four-block partition and one descriptor. The model and the simulated
// hardware keep their state outside the fixture, so both are reset around every test.
class MtdModelTest : public ::testing::Test {
protected:
    // The old file is unlinked so that no bytes of an earlier test remain. A test that wants other
    // contents writes the file before it calls open_flash.
    void SetUp() override {
        hw::sim::reset();
        ::unlink(file);
        mtd::use_file(file, 4 * block);
    }
    // The descriptor is closed while the model still knows its file; only then are the model and
    // the hardware reset. fd_ is negative when the open was refused, and there is nothing to
    // close.
    void TearDown() override {
        if (fd_ >= 0)
            hw::close(fd_);
        mtd::reset();
        hw::sim::reset();
    }
    // Overwrites fd_, so a test that opens a second time must close the first descriptor itself.
    int open_flash(int flags = O_RDWR) {
        fd_ = hw::open(mtd::device, flags);
        return fd_;
    }
    // Unlock and erase take the same range struct, which lets one helper serve both. It returns
    // the ioctl result and leaves errno for the caller to check.
    int request(unsigned long number, std::uint32_t start, std::uint32_t length) {
        erase_info_user range{start, length};
        return hw::ioctl(fd_, number, &range);
    }
    std::string flash() const { return lum::test::read_file(file); }

    int fd_ = -1;
};

}  // namespace

TEST_F(MtdModelTest, AnswersAsANorPartitionOfItsSize) {
    ASSERT_GE(open_flash(), 0);
    mtd_info_user info{};
    ASSERT_EQ(hw::ioctl(fd_, MEMGETINFO, &info), 0);
    EXPECT_EQ(info.type, MTD_NORFLASH);
    EXPECT_EQ(info.flags, static_cast<std::uint32_t>(MTD_CAP_NORFLASH));
    EXPECT_EQ(info.size, 4 * block);
    EXPECT_EQ(info.erasesize, block);
    EXPECT_EQ(info.writesize, 1u);
    // a missing file is made erased
    EXPECT_EQ(flash(), std::string(4 * block, '\xff'));
    EXPECT_EQ(hw::ioctl(fd_, 0x4D00, &info), -1);
    EXPECT_EQ(errno, ENOTTY);
}

TEST_F(MtdModelTest, AShortFileIsFilledUpAndALongerOneKeepsItsTail) {
    write_file("abc");
    // Replaces the four-block partition of SetUp by one of two blocks. The three bytes already in
    // the file stay in front and the rest up to the partition's size reads as erased.
    mtd::use_file(file, 2 * block);
    ASSERT_GE(open_flash(), 0);
    EXPECT_EQ(flash(), "abc" + std::string(2 * block - 3, '\xff'));
    hw::close(fd_);

    write_file(std::string(3 * block, 'x'));
    mtd::use_file(file, 2 * block);
    ASSERT_GE(open_flash(), 0);
    mtd_info_user info{};
    ASSERT_EQ(hw::ioctl(fd_, MEMGETINFO, &info), 0);
    // The partition's size is reported, not the file's: the third block lies outside the device
    // and keeps its bytes.
    EXPECT_EQ(info.size, 2 * block);
    EXPECT_EQ(flash(), std::string(3 * block, 'x'));
}

TEST_F(MtdModelTest, WithoutAFileThereIsNoDevice) {
    mtd::use_file("", 4 * block);
    EXPECT_EQ(open_flash(), -1);
    EXPECT_EQ(errno, ENOENT);
}

// One step after the other on one descriptor of a 4-block partition.
TEST_F(MtdModelTest, LocksErasesAndWrites) {
    write_file(std::string(4 * block, '\x5a'));
    ASSERT_GE(open_flash(), 0);
    struct step {
        // Names the table row in a failure message, as the checks in the loop share their own
        // lines.
        int line;
        char const* what;   // "unlock", "erase", "write" (at the position, `length` bytes of 0x0f)
        // For a write the start is not used; it goes on from the descriptor's position.
        std::uint32_t start, length;
        int error;          // 0: done
    };
    // The rows depend on their order, as locks, contents and the write position carry over. The
    // refused write at the top leaves the position at 0. The two good writes then move it to 16
    // and to block + 16, and from there the last write would run into block 2, which was never
    // unlocked, so it is refused as a whole.
    step const steps[] = {
        {__LINE__, "erase", 0, block, EIO},              // every block locked at power-on
        {__LINE__, "write", 0, 16, EIO},
        {__LINE__, "unlock", 1, block, EINVAL},          // off a block boundary
        {__LINE__, "unlock", 0, block + 1, EINVAL},
        {__LINE__, "unlock", 3 * block, 2 * block, EINVAL},   // past the end
        {__LINE__, "unlock", 0, 2 * block, 0},
        {__LINE__, "erase", 0, 2 * block, 0},
        {__LINE__, "erase", block, 2 * block, EIO},      // its second block is locked
        {__LINE__, "erase", 100, block, EINVAL},
        {__LINE__, "erase", 0, 100, EINVAL},
        {__LINE__, "write", 0, 16, 0},
        {__LINE__, "write", 16, block, 0},               // on across the boundary
        {__LINE__, "write", 0, 2 * block, EIO},          // from block + 16 into the locked one
    };
    for (auto const& s : steps) {
        int rc;
        std::string what = s.what;
        if (what == "write") {
            std::string bytes(s.length, '\x0f');
            // A short count is a failure too, not just -1.
            rc = hw::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(s.length) ? 0 : -1;
        } else {
            rc = request(what == "unlock" ? MEMUNLOCK : MEMERASE, s.start, s.length);
        }
        EXPECT_EQ(rc, s.error ? -1 : 0) << "row " << s.line;
        // errno means something only after a failed call, so successful rows skip it.
        if (s.error) {
            EXPECT_EQ(errno, s.error) << "row " << s.line;
        }
    }
    // erased then written: 0x0f; erased only: 0xff; never erased: the old
    // bytes with the refused write leaving them alone
    std::string expected = std::string(block + 16, '\x0f') + std::string(block - 16, '\xff') +
                           std::string(2 * block, '\x5a');
    // Compared as a bool so that a mismatch does not print two strings of 256 KiB.
    EXPECT_TRUE(flash() == expected);
}

TEST_F(MtdModelTest, AWriteOnlyClearsBits) {
    write_file(std::string(4 * block, '\xf0'));
    ASSERT_GE(open_flash(), 0);
    ASSERT_EQ(request(MEMUNLOCK, 0, block), 0);
    // Programming ANDs the new byte into the old one: 0xf0 & 0x3c is 0x30. The third byte lies
    // past the write and stays 0xf0.
    EXPECT_EQ(hw::write(fd_, "\x3c\x3c", 2), 2);   // over unerased bytes
    EXPECT_EQ(flash().substr(0, 3), "\x30\x30\xf0");
}

TEST_F(MtdModelTest, WritesStopAtTheEnd) {
    ASSERT_GE(open_flash(), 0);
    ASSERT_EQ(request(MEMUNLOCK, 0, 4 * block), 0);
    // Three of the four blocks are filled first, so the second write finds room for one block and
    // returns that short count. With the position at the end, even one byte is refused with
    // ENOSPC.
    std::string bytes(3 * block, '\0');
    EXPECT_EQ(hw::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(hw::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(block));
    EXPECT_EQ(hw::write(fd_, bytes.data(), 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(flash(), std::string(4 * block, '\0'));
}

TEST_F(MtdModelTest, AReadOnlyDescriptorCannotWrite) {
    ASSERT_GE(open_flash(O_RDONLY), 0);
    // The blocks are still locked here, yet the error is EBADF and not EIO: the descriptor's mode
    // is checked before the locks.
    EXPECT_EQ(hw::write(fd_, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(MtdModelTest, RecordsOnTheBoardClockWhichTheChipMoves) {
    ASSERT_GE(open_flash(), 0);
    hw::sim::advance(500);
    ASSERT_EQ(request(MEMUNLOCK, 0, 2 * block), 0);
    ASSERT_EQ(request(MEMERASE, 0, 2 * block), 0);
    // One byte more than a block, so the write crosses a block boundary and costs one more
    // write_time_us than the whole buffers do.
    std::string bytes(block + 1, '\x11');
    ASSERT_EQ(hw::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Block 2 was not unlocked. The refused request still gets a record, which makes four.
    EXPECT_EQ(request(MEMERASE, 2 * block, block), -1);

    auto r = mtd::records();
    ASSERT_EQ(r.size(), 4u);
    // The unlock takes no board time, so the erase also starts at 500. Its two blocks then move
    // the clock by two erase times, and the write starts there.
    std::uint64_t const erased = 500 + 2 * mtd::erase_time_us;
    EXPECT_EQ(r[0].what, mtd::operation::unlock);
    EXPECT_EQ(r[0].time, 500u);
    EXPECT_EQ(r[1].what, mtd::operation::erase);
    EXPECT_EQ(r[1].offset, 0u);
    EXPECT_EQ(r[1].length, 2u * block);
    EXPECT_EQ(r[1].time, 500u);
    EXPECT_EQ(r[2].what, mtd::operation::write);
    EXPECT_EQ(r[2].length, block + 1u);
    EXPECT_EQ(r[2].time, erased);
    EXPECT_EQ(r[3].error, EIO);
    EXPECT_EQ(r[3].time, erased + (block / mtd::write_buffer + 1) * mtd::write_time_us);
    // Unlock and erase carry the same time, 500; the sequence number alone tells their order.
    for (std::size_t i = 1; i < r.size(); ++i)
        EXPECT_LT(r[i - 1].sequence, r[i].sequence);
    std::string log = lum::test::read_file(lum::test::sim_log_dir() + "/board.log");
    EXPECT_NE(log.find("mtd1 erase 0 +0x20000"), std::string::npos) << log;
    EXPECT_NE(log.find("mtd1 erase 0x20000 +0x10000 refused"), std::string::npos) << log;
}

TEST_F(MtdModelTest, FailuresTestsAskFor) {
    hw::sim::fail_open(mtd::device, ENODEV);
    EXPECT_EQ(open_flash(), -1);
    EXPECT_EQ(errno, ENODEV);
    // Takes back the failing open; without it the next open_flash would fail as well.
    hw::sim::reset();

    ASSERT_GE(open_flash(), 0);
    // The failure is tied to this one request: the unlock on the same descriptor below still
    // succeeds.
    hw::sim::fail_request(mtd::device, MEMGETINFO, EIO);
    mtd_info_user info{};
    EXPECT_EQ(hw::ioctl(fd_, MEMGETINFO, &info), -1);
    EXPECT_EQ(errno, EIO);

    ASSERT_EQ(request(MEMUNLOCK, 0, 4 * block), 0);
    // The range covers blocks 0 to 2 and the failure sits on the last, so the call fails as a
    // whole after part of its work.
    mtd::fail_erase_at(2 * block, EIO);
    EXPECT_EQ(request(MEMERASE, 0, 3 * block), -1);   // the first two blocks are erased
    EXPECT_EQ(flash().substr(0, 2 * block), std::string(2 * block, '\xff'));

    // The first write stops after 10 bytes and leaves the position there. The second takes all its
    // 100 and ends at 110, so byte 110 is the first one still erased.
    mtd::short_write_at(0, 10);
    std::string bytes(100, '\0');
    EXPECT_EQ(hw::write(fd_, bytes.data(), bytes.size()), 10);
    EXPECT_EQ(hw::write(fd_, bytes.data(), bytes.size()), 100);   // from 10 on
    EXPECT_EQ(flash().substr(0, 111), std::string(110, '\0') + "\xff");
}
