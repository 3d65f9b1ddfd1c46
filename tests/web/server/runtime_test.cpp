// The core's runtime: allocator classes and frees, ring queue growth and
// limits, handle and symbol tables, the formatter's cuts and conversions,
// string helpers and timed callbacks on the injected clock.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "doubles/doubles.h"
#include "webs/emf.h"

namespace {

// Every test gets its own arena.
class web_runtime : public ::testing::Test {
protected:
    // The 1 MiB arena is opened here and not in a constructor, so that the virtual mode() reaches
    // a derived fixture's override.
    void SetUp() override { ASSERT_EQ(bopen(nullptr, 1 << 20, mode()), 0); }
    void TearDown() override { bclose(); }
    virtual int mode() { return 0; }
};

// The same arena, opened with the flag that lets requests it can't serve go to malloc.
class web_runtime_fallback : public web_runtime {
    int mode() override { return B_USE_MALLOC; }
};

// Reads the 32-bit word that lies 8 bytes before the block. This depends on the allocator's header
// layout and holds only for a live pointer from balloc.
uint32_t usable(void* p) { return *(static_cast<uint32_t*>(p) - 2); }

TEST_F(web_runtime, size_classes_are_powers_of_two_from_16) {
    struct row {
        int size;
        uint32_t usable;
    } rows[] = {{1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 64}, {1000, 1024}, {65536, 65536}};
    // Sizes at and just past a boundary show the rounding up: 16 stays in the 16-byte class, while
    // 17 needs 32.
    for (auto r : rows) {
        void* p = balloc(r.size);
        ASSERT_NE(p, nullptr) << r.size;
        EXPECT_EQ(usable(p), r.usable) << r.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % B_ALIGNMENT, 0u);
        bfree(p);
    }
    EXPECT_EQ(balloc(65537), nullptr);  // beyond the classes needs the fallback
    EXPECT_EQ(balloc(-1), nullptr);
}

TEST_F(web_runtime_fallback, the_fallback_serves_large_blocks_and_a_full_arena) {
    void* big = balloc(65537);
    ASSERT_NE(big, nullptr);
    std::memset(big, 1, 65537);
    bfree(big);
    std::vector<void*> blocks;
    // 40 blocks of 32 KiB are 1280 KiB against an arena of 1024 KiB, so the later ones must come
    // from the fallback. bfree has to accept blocks of both origins.
    for (int i = 0; i < 40; ++i)  // 40 x 32 KiB is more than the arena
        blocks.push_back(balloc(32768));
    for (void* p : blocks) {
        ASSERT_NE(p, nullptr);
        bfree(p);
    }
}

TEST_F(web_runtime, a_freed_block_is_reused_and_a_second_free_changes_nothing) {
    // 20 bytes fall in the 32-byte class. All three requests use this one size, so they draw on
    // the same free list and a reused block shows up as an equal pointer.
    void* a = balloc(20);
    bfree(a);
    bfree(a);  // ignored: the block no longer carries the marker
    void* b = balloc(20);
    void* c = balloc(20);
    EXPECT_EQ(b, a);
    EXPECT_NE(c, a);  // the block was on the free list once, not twice
    bfreeSafe(nullptr);
    bfree(b);
    bfree(c);
}

TEST_F(web_runtime, realloc_within_the_class_keeps_the_block_and_beyond_it_copies) {
    char* p = static_cast<char*>(balloc(20));
    std::strcpy(p, "kept text");
    // 20 and 30 bytes both fit the 32-byte class, so the pointer stays. The 100 bytes asked for
    // next need a larger class, and from then on only the new pointer may be used or freed.
    EXPECT_EQ(brealloc(p, 30), p);
    char* q = static_cast<char*>(brealloc(p, 100));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_STREQ(q, "kept text");
    bfree(q);
    // A null block makes brealloc a plain allocation.
    char* fresh = static_cast<char*>(brealloc(nullptr, 10));
    EXPECT_NE(fresh, nullptr);
    bfree(fresh);
    // Duplicating a missing text gives an empty string that is still allocated and must be freed.
    char* copy = bstrdup(nullptr);
    EXPECT_STREQ(copy, "");
    bfree(copy);
}

TEST_F(web_runtime, ring_queues_grow_in_steps_to_their_limit) {
    struct row {
        int init, limit;
        // Only the last capacity is compared; the earlier ones show the steps on the way. Each is
        // one less than a buffer size, as in 2047 for 2048 bytes.
        std::vector<int> capacities;  // after each growth
    } rows[] = {{1024, 1024, {2047}}, {512, 5120, {1023, 2047, 6143}}, {1025, 1025, {2047}}};
    for (auto const& r : rows) {
        ringq_t rq;
        ASSERT_EQ(ringqOpen(&rq, r.init, r.limit), 0);
        int expected = r.capacities.back();
        // Ten bytes more than the queue can hold, so the put must stop short and return what it
        // took: 2057 offered, 2047 stored.
        std::vector<unsigned char> bytes(static_cast<size_t>(expected) + 10, 'b');
        EXPECT_EQ(ringqPutBlk(&rq, bytes.data(), static_cast<int>(bytes.size())), expected);
        EXPECT_EQ(ringqLen(&rq), expected);
        // A full queue refuses a byte at either end.
        EXPECT_EQ(ringqPutc(&rq, 'x'), -1);
        EXPECT_EQ(ringqInsertc(&rq, 'x'), -1);
        ringqClose(&rq);
    }
}

TEST_F(web_runtime, ring_queues_wrap_keep_order_and_take_bytes_in_front) {
    ringq_t rq;
    ASSERT_EQ(ringqOpen(&rq, 16, 16), 0);  // 32 bytes, 31 usable
    std::string got;
    // Each round moves 20 bytes through 32 positions, so the second round already runs past the
    // end of the buffer. Ten rounds collect 200 characters, and the last round starts at 180.
    for (int round = 0; round < 10; ++round) {
        for (char c = 'a'; c < 'a' + 20; ++c)
            ASSERT_EQ(ringqPutc(&rq, c), 0);
        for (int i = 0; i < 20; ++i)
            got += static_cast<char>(ringqGetc(&rq));
    }
    EXPECT_EQ(got.substr(0, 20), "abcdefghijklmnopqrst");
    EXPECT_EQ(got.substr(180), "abcdefghijklmnopqrst");
    EXPECT_EQ(ringqGetc(&rq), -1);
    // The queue is empty here, so "yz" with 'x' put in front must be read back as "xyz". The
    // zeroed fourth byte of the output array ends the string.
    ringqPutStr(&rq, "yz");
    ringqInsertc(&rq, 'x');
    char out[4] = {};
    EXPECT_EQ(ringqGetBlk(&rq, reinterpret_cast<unsigned char*>(out), 3), 3);
    EXPECT_STREQ(out, "xyz");
    ringqPutBlkAdj(&rq, 100);  // past the end: reported and emptied
    EXPECT_EQ(ringqLen(&rq), 0);
    ringqClose(&rq);
}

TEST_F(web_runtime, handle_tables_reuse_slots_and_report_the_new_max) {
    void** table = nullptr;
    int max = 0;
    int a = hAllocEntry(&table, &max, 8);
    int b = hAllocEntry(&table, &max, 8);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(max, 2);
    // The caller frees the entry's memory before hFree gives up its slot. Slot 1 is still in use,
    // so the reported max stays 2, and the next allocation takes slot 0 again.
    bfree(table[a]);
    EXPECT_EQ(hFree(&table, a), 2);
    EXPECT_EQ(hAllocEntry(&table, &max, 8), 0);
    std::vector<int> more;
    // Slots 0 and 1 are taken, so 40 more entries get handles 2 to 41.
    for (int i = 0; i < 40; ++i)
        more.push_back(hAllocEntry(&table, &max, 8));
    EXPECT_EQ(more.back(), 41);  // grown past 16 and 32 slots
    // Freeing from the top down lets max shrink with each call. When the last entry goes, the
    // table itself is released and the pointer set to null.
    for (int i = max - 1; i >= 0; --i) {
        bfree(table[i]);
        max = hFree(&table, i);
    }
    EXPECT_EQ(max, 0);
    EXPECT_EQ(table, nullptr);
}

TEST_F(web_runtime, symbol_tables_use_the_largest_prime_and_replace_entries) {
    symSubOpen();
    sym_fd_t sd = symOpen(64);
    // The requested size is an upper bound: 61 is the largest prime up to 64, and 251 the largest
    // up to 256.
    EXPECT_EQ(symBuckets(sd), 61);
    sym_fd_t big = symOpen(256);
    EXPECT_EQ(symBuckets(big), 251);
    symEnter(sd, "a", valueString("first", VALUE_ALLOCATE), 1);
    // Entering a name again replaces both its value and its argument, so the walk below counts two
    // entries, not three.
    symEnter(sd, "a", valueString("second", VALUE_ALLOCATE), 2);
    symEnter(sd, "b", valueInteger(7), 3);
    int count = 0;
    // symNext gets only the table, so the position of the walk is kept between the calls.
    for (sym_t* sp = symFirst(sd); sp; sp = symNext(sd))
        ++count;
    EXPECT_EQ(count, 2);
    sym_t* a = symLookup(sd, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->content.value.string, "second");
    EXPECT_EQ(a->arg, 2);
    EXPECT_EQ(symLookup(sd, "A"), nullptr);  // names are case-sensitive
    EXPECT_EQ(symDelete(sd, "a"), 0);
    // A second delete of the same name reports -1 and does nothing more.
    EXPECT_EQ(symDelete(sd, "a"), -1);
    EXPECT_EQ(symLookup(sd, "a"), nullptr);
    // Both tables are closed before the symbol subsystem that symSubOpen started.
    symClose(sd);
    symClose(big);
    symSubClose();
}

// The formatter allocates the text and this helper frees it after copying. "(none)" keeps a
// missing buffer apart from an empty text. The argument list is used up by the call, so the caller
// may only end it.
std::string formatted_list(int max, const char* fmt, va_list args) {
    char* out = nullptr;
    fmtValloc(&out, max, fmt, args);
    std::string text = out ? out : "(none)";
    bfreeSafe(out);
    return text;
}

// The attribute lets the compiler check the arguments against the format, which is parameter 2,
// with its values starting at parameter 3.
std::string formatted(int max, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
std::string formatted(int max, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = formatted_list(max, fmt, args);
    va_end(args);
    return text;
}

// The same called through a pointer, which the compiler's format check
// does not follow: a row gives a narrow conversion a wider value on purpose.
std::string (*const formatted_unchecked)(int, const char*, ...) = formatted;

// The same without the compiler's format check, for this formatter's own
// forms ("%S", "%#s", a missing text).
std::string formatted_own(int max, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = formatted_list(max, fmt, args);
    va_end(args);
    return text;
}

// The lengths fit buffers of whole 64-byte units less one byte for the terminator. A limit of 1000
// has room for 15 units, or 960 bytes, which leaves 959 characters.
TEST_F(web_runtime, the_formatter_cuts_at_the_last_whole_step_below_its_limit) {
    std::string hundred(100, 'x'), big(5000, 'y');
    EXPECT_EQ(formatted(64, "%s", hundred.c_str()).size(), 63u);
    EXPECT_EQ(formatted(1000, "%s", big.c_str()).size(), 959u);
    EXPECT_EQ(formatted(4096, "%s", big.c_str()).size(), 4095u);
    EXPECT_EQ(formatted(10, "%s", hundred.c_str()).size(), 63u);  // the first step is allowed
    EXPECT_EQ(formatted(INT_MAX, "%s", big.c_str()), big);
}

// A row carries its source line, so a failure in the shared loop can be traced to the conversion
// that caused it.
struct fmt_row {
    int line;
    std::string got, expected;
};

TEST_F(web_runtime, the_formatter_s_conversions) {
    int count = -1;
    // This runs before the rows are built because one of them reads the count. "%n" stores the 3
    // characters written so far and prints nothing; the starting -1 would show if it stored
    // nothing.
    std::string counted = formatted(100, "abc%nde", &count);
    // The first byte is a length of 3, so "%#s" must stop after "abc". An octal escape takes at
    // most three digits, so the 'a' stays a character of its own.
    char pascal[] = "\003abcdef";
    // Some expected results are easy to misread. 70000 cut to 16 bits is 70000 - 65536 = 4464. A
    // negative "*" width means left-aligned. "%.0d" of zero prints no digits at all. "%5.2s" takes
    // two characters and pads them to five.
    std::vector<fmt_row> rows = {
        {__LINE__, formatted(100, "%5.2s|%-4d|%04x|%#x", "abc", 7, 255, 255), "   ab|7   |00ff|0xff"},
        {__LINE__, formatted(100, "%d %i %u", -42, 42, 42u), "-42 42 42"},
        {__LINE__, formatted(100, "%+d % d %05d %-5d|", 3, 3, -3, -3), "+3  3 -0003 -3   |"},
        {__LINE__, formatted(100, "%o %#o %X %#X", 8, 8, 255, 255), "10 010 FF 0XFF"},
        {__LINE__, formatted(100, "%ld %lu %lld", -5L, 5UL, -6LL), "-5 5 -6"},
        {__LINE__, formatted_unchecked(100, "%hd %hu", 70000, 70000), "4464 4464"},
        {__LINE__, formatted(100, "%*d|%-*d|%.*s", 4, 1, 4, 2, 2, "xyz"), "   1|2   |xy"},
        {__LINE__, formatted(100, "%*d|", -4, 1), "1   |"},
        {__LINE__, formatted(100, "%c%c", 'o', 'k'), "ok"},
        {__LINE__, formatted_own(100, "%s|%S", static_cast<char*>(nullptr), "S"), "(null)|S"},
        {__LINE__, formatted_own(100, "%#s", pascal), "abc"},
        {__LINE__, formatted(100, "%p", reinterpret_cast<void*>(0x1f)), "0x1f"},
        {__LINE__, formatted(100, "100%%"), "100%"},
        {__LINE__, formatted(100, "%.3d|%.0d|", 7, 0), "007||"},
        {__LINE__, counted, "abcde"},
        {__LINE__, std::to_string(count), "3"},
    };
    for (auto const& row : rows)
        EXPECT_EQ(row.got, row.expected) << "row " << row.line;
    char buf[8];
    // Eight bytes hold seven characters and the terminator, and the return value is the length
    // stored. A size of 0 has no room even for the terminator, hence -1 below.
    EXPECT_EQ(fmtStatic(buf, sizeof buf, "%s", "truncated"), 7);
    EXPECT_STREQ(buf, "truncat");
    EXPECT_EQ(fmtStatic(buf, 0, "%s", "x"), -1);
}

TEST_F(web_runtime, a_missing_text_equals_only_a_missing_text) {
    EXPECT_EQ(strcmpci("HELLO", "hello"), 0);
    EXPECT_EQ(strcmpci(nullptr, nullptr), 0);
    EXPECT_NE(strcmpci(nullptr, "x"), 0);
    EXPECT_NE(strcmpci("x", nullptr), 0);
    // A missing text differs even from an empty one, so a caller can't take an absent value for a
    // blank one.
    EXPECT_NE(strcmpci(nullptr, ""), 0);
    // The order is decided after case is folded: 'c' comes before 'd'. Comparing raw bytes would
    // put "abc" after "ABD", since 'a' is 97 and 'A' is 65.
    EXPECT_LT(strcmpci("abc", "ABD"), 0);
    EXPECT_GT(strcmpci("abd", "ABC"), 0);
    const char* same = "Same";
    EXPECT_EQ(strcmpci(same, same), 0);
}

TEST_F(web_runtime, stritoa_writes_the_whole_number_or_nothing) {
    char buf[16];
    EXPECT_STREQ(stritoa(-42, buf, sizeof buf), "-42");
    EXPECT_STREQ(stritoa(0, buf, sizeof buf), "0");
    // INT_MIN has no positive counterpart in int, so a conversion that simply negated the number
    // would overflow.
    EXPECT_STREQ(stritoa(INT_MIN, buf, sizeof buf), "-2147483648");
    // The size counts the terminator: five digits need 6 bytes and "-42" needs 4. One byte less
    // gives an empty string.
    EXPECT_STREQ(stritoa(12345, buf, 6), "12345");
    EXPECT_STREQ(stritoa(12345, buf, 5), "");  // does not fit: never "2345"
    EXPECT_STREQ(stritoa(-42, buf, 3), "");
    char* own = stritoa(INT_MIN, nullptr, 0);  // the default buffer holds any int
    EXPECT_STREQ(own, "-2147483648");
    bfree(own);
    // With no buffer given, the function allocates one and the caller frees it. The width of 2
    // doesn't shorten the result.
    own = stritoa(INT_MAX, nullptr, 2);
    EXPECT_STREQ(own, "2147483647");
    bfree(own);
}

TEST_F(web_runtime, number_and_text_helpers) {
    EXPECT_EQ(hextoi("0x1F"), 31u);
    // Reading stops at the first character that is not a hex digit, so "ffz" is 0xff, or 255.
    EXPECT_EQ(hextoi("ffz"), 255u);
    // The prefix selects the base: "0X10" is read as hex and gives 16, while "10" is decimal.
    EXPECT_EQ(gstrtoi("0X10"), 16u);
    EXPECT_EQ(gstrtoi("10"), 10u);
    // A writable array, because both calls change the text in place; strupper therefore starts
    // from the lowered text.
    char text[] = "MiXeD";
    EXPECT_STREQ(strlower(text), "mixed");
    EXPECT_STREQ(strupper(text), "MIXED");
    char dir[32];
    EXPECT_STREQ(dirname(dir, "/web/cgi/upload", sizeof dir), "/web/cgi");
    // A path without a slash yields the current directory.
    EXPECT_STREQ(dirname(dir, "file", sizeof dir), ".");
    EXPECT_STREQ(basicGetAddress(), "localhost");
}

// The callbacks below record their runs here. It outlives each test, so a test that uses it clears
// it first.
std::vector<std::string> ran;
void noteRun(void* arg, int) { ran.push_back(static_cast<const char*>(arg)); }

// Removes its own entry while the scheduler's pass is still running, so later passes don't run it
// again.
void unscheduleSelf(void* arg, int id) {
    ran.push_back(static_cast<const char*>(arg));
    websUnschedCallBack(id);
}

TEST_F(web_runtime, callbacks_fall_due_on_whole_seconds_of_the_injected_clock) {
    using namespace lum::web::test;
    ran.clear();
    use_fake_clock(10500);  // 10.5 s into the second 10
    int soon = websSchedCallBack(400, unscheduleSelf, const_cast<char*>("400ms"));
    // Due times count from the current whole second, so 1000 ms set at 10.5 s falls due at 11.000,
    // only 500 ms later.
    int second = websSchedCallBack(1000, unscheduleSelf, const_cast<char*>("1000ms"));
    emfSchedProcess();
    EXPECT_EQ(ran, std::vector<std::string>{"400ms"});  // rounded to 0 s: due at once
    advance_clock(499);  // 10.999: the whole second has not moved
    emfSchedProcess();
    EXPECT_EQ(ran.size(), 1u);
    advance_clock(1);  // 11.000
    emfSchedProcess();
    EXPECT_EQ(ran, (std::vector<std::string>{"400ms", "1000ms"}));
    (void)soon;
    (void)second;
    // The clock is shared by the whole program, so the real one is put back for the tests that
    // follow.
    use_system_clock();
}

TEST_F(web_runtime, every_callback_due_runs_in_one_pass_and_unknown_ids_are_ignored) {
    using namespace lum::web::test;
    ran.clear();
    use_fake_clock(0);
    std::vector<int> ids;
    for (int i = 0; i < 50; ++i)
        ids.push_back(websSchedCallBack(60000, noteRun, const_cast<char*>("t")));
    // Moves one of the 50 callbacks to 120 s, so the pass at 60 s must run the other 49.
    websReschedCallBack(ids[0], 120000);
    websReschedCallBack(999, 0);
    websUnschedCallBack(999);
    websUnschedCallBack(-1);
    advance_clock(60000);
    emfSchedProcess();
    EXPECT_EQ(ran.size(), 49u);
    // noteRun never removes its entry, and the rescheduled callback hasn't run yet, so the test
    // drops every id itself.
    for (int id : ids)
        websUnschedCallBack(id);
    use_system_clock();
}

}  // namespace
