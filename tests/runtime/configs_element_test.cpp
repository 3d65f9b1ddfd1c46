// Elements, their records and CRC, setting lists and long values.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <sstream>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/configs/long_string.h"
#include "lum/crc/bits16.h"

using lum::configs::agent;
using lum::configs::element;
using lum::configs::element_state;

namespace {

// A store that is never written: these tests only register elements.
struct Elements : ::testing::Test {
    // The fixture is built anew for each test, so no keys carry over. Elements declared in a test
    // body are destroyed before this member, so they can still unregister from it.
    agent store{"/tmp/configs-element/zel", 3, 5000, false, false, true};
};

std::string record_of(element const& e) {
    char buffer[element::record_size];
    e.record(buffer, sizeof buffer);
    // The length is passed explicitly because a record contains NUL bytes that would otherwise end
    // the string early.
    return std::string(buffer, sizeof buffer);
}

// A record as a peer writes it: key, space, the given CRC digits, space, value.
std::string make_record(std::string const& key, std::string const& crc, std::string const& value) {
    // Starting from NULs pads the short fields. The key has bytes 0 to 32, the digits 34 to 37 and
    // the value 39 to 235, which is 197 bytes. Each replace swaps equal lengths, so the record
    // keeps its size.
    std::string r(element::record_size, '\0');
    r.replace(0, key.size(), key);
    r[33] = ' ';
    r.replace(34, crc.size(), crc);
    r[38] = ' ';
    r.replace(39, value.size(), value);
    return r;
}

std::string hex4(unsigned v) {
    char text[8];
    // The mask keeps the number to 16 bits, so the text has exactly four digits, lower-case and
    // with leading zeros.
    std::snprintf(text, sizeof text, "%04x", v & 0xFFFF);
    return text;
}

struct refusing_element : element {
    using element::element;
    // Turns down values that begin with "bad", so the tests can provoke a refusal through set and
    // through load.
    bool validator(char const* value) override { return std::strncmp(value, "bad", 3) != 0; }
};

struct observed_element : element {
    using element::element;
    // Keeps every reported change as an old and new pair, in order, so a test can also see a
    // report too many.
    void transition(element_state old_state, element_state new_state) override {
        seen.emplace_back(old_state, new_state);
    }
    std::vector<std::pair<element_state, element_state>> seen;
};

}  // namespace

TEST(Crc16, CheckValueAndTable) {
    // 0x8408 is the bit-reversed form of polynomial 0x1021, used with a start value of 0xFFFF. The
    // result is compared without a final inversion, which would give 0x906E instead.
    lum::crc::bits16 crc(0xFFFF, 0x8408);
    unsigned short v = crc.initial();
    for (char c : std::string("123456789"))
        v = crc.calc(v, static_cast<unsigned char>(c));
    EXPECT_EQ(v, 0x6F91);
}

TEST_F(Elements, ChecksumCoversKeyThenValue) {
    element e(store, "1234", "");
    // Key "1234" and value "56789" together are the nine bytes of the check string, so the known
    // result appears only if nothing, not even padding, goes between them.
    EXPECT_EQ(e.calc_checksum("56789"), 0x6F91);
}

TEST_F(Elements, ControlRecordIsByteExact) {
    element e(store, "config-control", "ver=0");
    e.set("ver=1");
    std::string r = record_of(e);
    std::string expected(14, '\0');
    expected.replace(0, 14, "config-control");
    // The 14 key bytes and 19 NULs fill the 33-byte key field. The 11 characters of digits, spaces
    // and value follow, then 192 NULs: 236 in all.
    expected += std::string(19, '\0') + " dfa8 ver=1" + std::string(192, '\0');
    ASSERT_EQ(expected.size(), 236u);
    EXPECT_EQ(r, expected);

    // unload writes the saved value, not the current one.
    char buffer[element::record_size];
    e.unload(buffer, sizeof buffer);
    // Nothing has been committed yet, so the saved value is still empty although "ver=1" is
    // current.
    EXPECT_EQ(std::string(buffer + 39), "");
    e.commit();
    e.unload(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, sizeof buffer), expected);
    // A commit alone leaves the state committed, as other tests here show. It is the unload after
    // the commit that brings the element to valid.
    EXPECT_EQ(e.state(), element_state::valid);
    EXPECT_FALSE(e.modified());
}

TEST_F(Elements, SetFollowsTheStateRules) {
    // Both strings must outlive the rows, which keep only pointers to them. 196 characters is the
    // most a value can hold beside its NUL.
    std::string long_text(300, 'x'), exact(196, 'y');
    struct row {
        char const* name;
        // Setting and committing this text first gives the comparison its starting point, since
        // modified means that the current value differs from the saved one.
        char const* saved;     // committed first
        char const* text;
        std::string current;
        bool modified;
        element_state state;
    } rows[] = {
        {"back to saved", "abc", "abc", "abc", false, element_state::committed},
        {"differs from saved and default", "abc", "xyz", "xyz", true, element_state::valid},
        {"equals default", "abc", "dflt", "dflt", true, element_state::defaulted},
        {"196 characters kept whole", "", exact.c_str(), exact,
         true, element_state::valid},
        {"longer text cut to 196", "", long_text.c_str(), std::string(196, 'x'), true,
         element_state::valid},
    };
    for (auto const& r : rows) {
        element e(store, "k", "dflt");
        e.set(r.saved);
        e.commit();
        // set answers true even for the 300-character text: cutting it to 196 is not a refusal.
        EXPECT_TRUE(e.set(r.text)) << r.name;
        EXPECT_EQ(e.peek(), r.current) << r.name;
        EXPECT_EQ(e.modified(), r.modified) << r.name;
        EXPECT_EQ(e.state(), r.state) << r.name;
    }
}

TEST_F(Elements, SetOfTheValueInPlaceChangesNothingEvenWhenCorrupt) {
    element e(store, "k", "v");
    // The digits do not match this key and value, so load refuses the record and marks the element
    // corrupt while "v" stays in place.
    std::string bad = make_record("k", "0000", "other");
    EXPECT_FALSE(e.load(bad.data(), false, false));
    ASSERT_EQ(e.state(), element_state::corrupt);
    bool was_modified = e.modified();
    // Setting the value already held is a success that does nothing. In particular it does not
    // clear the corrupt state.
    EXPECT_TRUE(e.set("v"));
    EXPECT_EQ(e.state(), element_state::corrupt);
    EXPECT_EQ(e.modified(), was_modified);
}

TEST_F(Elements, ValidatorRefusalAndTransitions) {
    refusing_element r(store, "r", "ok");
    EXPECT_FALSE(r.set("bad value"));
    EXPECT_STREQ(r.peek(), "ok");

    observed_element o(store, "o", "");
    o.set("x");
    o.commit();
    o.set("y");
    o.seen.clear();
    o.set("");   // differs from saved "x", equals the default: valid, then defaulted
    // After "y" the element was already valid, so that step changes nothing and is not reported.
    // Only the move to defaulted remains.
    std::vector<std::pair<element_state, element_state>> expected = {
        {element_state::valid, element_state::defaulted}};
    EXPECT_EQ(o.seen, expected);
}

TEST_F(Elements, FreshElementsAreModifiedOnlyWithADefault) {
    element empty(store, "a", "");
    element given(store, "b", "x");
    // An element starts with an empty saved value. Without a default its current value equals
    // that, while the default "x" already differs and counts as a change to be saved.
    EXPECT_FALSE(empty.modified());
    EXPECT_EQ(empty.state(), element_state::unset);
    EXPECT_TRUE(given.modified());
    EXPECT_EQ(given.state(), element_state::defaulted);
}

TEST_F(Elements, FormattedSetMayReadItsOwnValue) {
    element e(store, "k", "");
    e.set("abc");
    // The argument points at the value being replaced, so the new text has to be complete before
    // the old one is overwritten.
    e.formatted_set("%s-%d", e.peek(), 7);
    EXPECT_STREQ(e.peek(), "abc-7");
}

TEST_F(Elements, LoadChecksTheRecordBeforeTakingIt) {
    // Staying unregistered leaves the key "k" free for the element each row registers in the
    // store.
    element probe;   // unregistered, only for the CRC
    probe.set_key("k");
    std::string good_crc = hex4(probe.calc_checksum("new"));
    std::string upper = good_crc;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string no_nul = make_record("k", "0000", "");
    // Fills the whole value field up to the record's last byte, so no NUL is left to end the text.
    no_nul.replace(39, 197, std::string(197, 'z'));
    // Two kinds of failure are told apart. A wrong key means the record belongs to someone else,
    // and the state stays committed. Bad digits or a value without its end make the element
    // corrupt. In both cases the old value remains.
    struct row {
        char const* name;
        std::string record;
        bool keep_saved;
        bool answer;
        char const* current;
        char const* saved;
        element_state state;
    } rows[] = {
        {"valid record", make_record("k", good_crc, "new"), false, true, "new", "new",
         element_state::valid},
        {"upper-case digits", make_record("k", upper, "new"), false, true, "new", "new",
         element_state::valid},
        {"keep saved", make_record("k", good_crc, "new"), true, true, "new", "old",
         element_state::updated},
        {"wrong crc", make_record("k", "ffff", "new"), false, false, "old", "old",
         element_state::corrupt},
        {"no crc digits", make_record("k", "", "new"), false, false, "old", "old",
         element_state::corrupt},
        {"value without its NUL", no_nul, false, false, "old", "old", element_state::corrupt},
        {"space-filled key", make_record("k" + std::string(32, ' '), good_crc, "new"), false,
         false, "old", "old", element_state::committed},
        {"another key", make_record("kk", good_crc, "new"), false, false, "old", "old",
         element_state::committed},
    };
    for (auto const& r : rows) {
        element e(store, "k", "");
        e.set("old");
        e.commit();
        EXPECT_EQ(e.load(r.record.data(), r.keep_saved, false), r.answer) << r.name;
        EXPECT_STREQ(e.peek(), r.current) << r.name;
        EXPECT_STREQ(e.saved(), r.saved) << r.name;
        EXPECT_EQ(e.state(), r.state) << r.name;
        // Only the keep-saved load ends modified: "new" is current while "old" is still the saved
        // value.
        EXPECT_EQ(e.modified(), r.state == element_state::updated) << r.name;
    }
}

TEST_F(Elements, ValidatorRefusesALoadedValue) {
    refusing_element e(store, "r", "ok");
    e.commit();
    // The CRC is correct here, so the validator alone causes the refusal. The result still counts
    // as corrupt, just like a damaged record.
    std::string r = make_record("r", hex4(e.calc_checksum("bad one")), "bad one");
    EXPECT_FALSE(e.load(r.data(), false, false));
    EXPECT_STREQ(e.peek(), "ok");
    EXPECT_EQ(e.state(), element_state::corrupt);
}

TEST_F(Elements, CheckOnlyLoadChangesNothing) {
    element e(store, "config-control", "ver=0");
    std::string r = make_record("config-control", "dfa8", "ver=1");
    // With the last argument true the record is checked in full and the answer given, but neither
    // value is touched. The same record is then really loaded, which replaces both current and
    // saved value.
    EXPECT_TRUE(e.load(r.data(), false, true));
    EXPECT_STREQ(e.peek(), "ver=0");
    EXPECT_TRUE(e.load(r.data(), false, false));
    EXPECT_STREQ(e.peek(), "ver=1");
    EXPECT_STREQ(e.saved(), "ver=1");
    EXPECT_FALSE(e.modified());
    EXPECT_EQ(e.state(), element_state::valid);
}

TEST_F(Elements, UndoAndUpdate) {
    element e(store, "k", "");
    e.set("hello world");
    e.commit();
    e.set("changed");
    // Undo brings back the saved text, so the element is unmodified again, and its state becomes
    // updated rather than committed.
    e.undo();
    EXPECT_STREQ(e.peek(), "hello world");
    EXPECT_FALSE(e.modified());
    EXPECT_EQ(e.state(), element_state::updated);

    // The arguments are text, offset and length, and the result is the number of characters taken.
    // Two characters at offset 0 replace "he" and leave the rest alone.
    EXPECT_EQ(e.update("HE", 0, 2), 2);
    EXPECT_STREQ(e.peek(), "HEllo world");
    EXPECT_TRUE(e.modified());
    // The length of 50 covers the whole old text but only two characters are supplied. The
    // remainder of the range is cleared, so "llo world" does not survive.
    EXPECT_EQ(e.update("hi", 0, 50), 2);
    EXPECT_STREQ(e.peek(), "hi");
    // Offset 197 lies behind the field, so nothing is written and the answer is 0.
    EXPECT_EQ(e.update("x", 197, 1), 0);
    // From offset 190 only six places remain before 196, so six of the ten characters are taken.
    EXPECT_EQ(e.update(std::string(10, 'q'), 190, 10), 6);
    EXPECT_EQ(std::strlen(e.peek()), 2u);   // the gap after "hi" keeps it terminated
}

namespace {

struct walk_row {
    char const* name;
    char const* value;
    char last_key;
    std::vector<std::pair<char, std::string>> settings;
};

std::vector<std::pair<char, std::string>> walk(element& e, char last_key, char separator = ';') {
    std::vector<std::pair<char, std::string>> seen;
    // Null pointers start a new walk. The calls then keep their position in value and next, so
    // both must be passed on unchanged until the answer is 0.
    char* value = nullptr;
    char* next = nullptr;
    while (char letter = lum::configs::tokenise_element(e, separator, value, next, last_key))
        seen.emplace_back(letter, value);
    return seen;
}

}  // namespace

TEST_F(Elements, TokeniseWalksSettingLists) {
    // A setting is one letter, '=' and text. The walk ends at the first piece of another form, so
    // "ab;c=1;" yields nothing and "a=1;bc;d=2" never reaches d. For the letter given as last key,
    // the text runs to the end, separators included.
    walk_row rows[] = {
        {"two settings", "a=1;b=2;", 0, {{'a', "1"}, {'b', "2"}}},
        {"last key keeps separators", "l=5;p=x;y", 'p', {{'l', "5"}, {'p', "x;y"}}},
        {"no final separator", "l=5;m=7", 0, {{'l', "5"}, {'m', "7"}}},
        {"empty text", "a=;b=1;", 0, {{'a', ""}, {'b', "1"}}},
        {"single setting", "n=3", 0, {{'n', "3"}}},
        {"not a list", "ab;c=1;", 0, {}},
        {"empty value", "", 0, {}},
        {"broken later setting", "a=1;bc;d=2", 0, {{'a', "1"}}},
    };
    for (auto const& r : rows) {
        element e(store, "list", "");
        e.set(r.value);
        e.commit();
        EXPECT_EQ(walk(e, r.last_key), r.settings) << r.name;
        // Reading a list must leave no trace: the value still has its separators and the state is
        // as before.
        EXPECT_STREQ(e.peek(), r.value) << r.name;
        EXPECT_EQ(e.state(), element_state::committed) << r.name;
    }
}

// Whatever the separator, the walk reads the value's text and nothing
// after it: not past the field, not what an earlier, longer value left.
TEST_F(Elements, TokeniseReadsOnlyTheTextForEverySeparator) {
    // Two characters plus value_size - 3 make value_size - 1, so the closing NUL is the last byte
    // of the field and one step beyond it would leave the field.
    std::string const full = "a=" + std::string(element::value_size - 3, 'x');
    struct row {
        char const* name;
        std::string before;   // set first, then replaced by value
        std::string value;
        char separator;
        std::vector<std::pair<char, std::string>> settings;
    } const rows[] = {
        {"NUL separator, full field", "", full, '\0', {{'a', full.substr(2)}}},
        {"NUL separator, old bytes behind", "a=1;b=SECRET", "a=1", '\0', {{'a', "1"}}},
        {"NUL separator, no letter", "b=SECRET", "", '\0', {}},
        {"';', old bytes behind", "a=1;b=SECRET;c=SECRET", "a=1;", ';', {{'a', "1"}}},
        {"'=' separator", "", "a=1=b", '=', {{'a', "1"}}},
        {"separator as the letter", "", ",=1,b=2", ',', {{',', "1"}, {'b', "2"}}},
        {"',' separator", "", "a=1,b=2", ',', {{'a', "1"}, {'b', "2"}}},
        {"separator at the end", "", "a=1,", ',', {{'a', "1"}}},
    };
    for (auto const& r : rows) {
        element e(store, "list", "");
        // The longer text goes in first so that its bytes could still lie behind the end of the
        // shorter one.
        if (!r.before.empty())
            e.set(r.before.c_str());
        e.set(r.value.c_str());
        EXPECT_EQ(walk(e, 0, r.separator), r.settings) << r.name;
        EXPECT_EQ(e.peek(), r.value) << r.name;
    }
}

TEST_F(Elements, TokeniseKeepsAnUncommittedValueAndSurvivesAnEarlyStop) {
    element e(store, "list", "");
    e.set("a=1;b=2;");
    e.commit();
    e.set("a=9;b=8;c=7;");   // not yet saved
    EXPECT_EQ(walk(e, 0).size(), 3u);
    EXPECT_STREQ(e.peek(), "a=9;b=8;c=7;");
    EXPECT_TRUE(e.modified());

    char* value = nullptr;
    char* next = nullptr;
    ASSERT_EQ(lum::configs::tokenise_element(e, ';', value, next), 'a');
    char* first = value;
    ASSERT_EQ(lum::configs::tokenise_element(e, ';', value, next), 'b');
    // stop here: the value is whole, and the texts handed out stay readable
    EXPECT_STREQ(e.peek(), "a=9;b=8;c=7;");
    // The first text is still readable after a second call, and it ends at its own NUL while the
    // value shows all its separators. The texts therefore cannot be cut out of the value in place.
    EXPECT_STREQ(first, "9");
    EXPECT_STREQ(value, "8");
    EXPECT_TRUE(e.modified());
}

TEST_F(Elements, RegistrationAndLookup) {
    {
        element first(store, "dup", "1");
        {
            // The key is taken, so this element is not entered in the store, yet it exists and
            // will be destroyed normally. Its destructor must not remove the entry of the first.
            element second(store, "dup", "2");
            EXPECT_EQ(store.get("dup"), &first);
        }
        EXPECT_EQ(store.get("dup"), &first);   // the refused one's end leaves the first
    }
    EXPECT_EQ(store.get("dup"), nullptr);

    element control_like(store, "config-control", "ver=7");
    // The store has a control element of its own with "ver=0", so the one declared above is turned
    // away like any duplicate.
    element* control = store.get("config-control");
    ASSERT_NE(control, nullptr);
    EXPECT_NE(control, &control_like);
    EXPECT_STREQ(control->peek(), "ver=0");

    element loose;
    // Without a store the version is -1. The refused element answers 0 although its own value says
    // 7, so version() does not read the element's own text.
    EXPECT_EQ(loose.version(), -1);
    EXPECT_EQ(control_like.version(), 0);
}

TEST_F(Elements, SetKeyKeepsTheOrderedSetValid) {
    std::vector<std::unique_ptr<element>> list;
    for (int i = 0; i < 5; ++i)
        list.emplace_back(new element(store, "item-" + std::to_string(i), std::to_string(i)));
    // Remove item-1 and renumber the ones after it, as a stored list does.
    list.erase(list.begin() + 1);
    // Ascending order matters: moving item-2 to item-1 frees item-2 for the next element. Going
    // backwards, each new key would still be taken and set_key would refuse.
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_TRUE(list[i]->set_key(("item-" + std::to_string(i)).c_str()));
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(store.get(("item-" + std::to_string(i)).c_str()), list[i].get()) << i;
    EXPECT_EQ(store.get("item-4"), nullptr);
    // Four elements of the list remain, and the store's control element is the fifth line.
    EXPECT_EQ(store.get_lines(), 5);

    EXPECT_FALSE(list[0]->set_key("item-2"));   // taken: nothing changes
    EXPECT_STREQ(list[0]->key(), "item-0");
    EXPECT_EQ(store.get("item-0"), list[0].get());
    EXPECT_EQ(store.get("item-2"), list[2].get());

    list.clear();   // every element leaves under the key it holds now
    EXPECT_EQ(store.get_lines(), 1);
}

TEST_F(Elements, VersionOfAnElement) {
    struct row {
        char const* value;
        // The number follows the C prefixes: 0x10 is 16 and 010 is octal 8. It is found anywhere
        // in the list, and a value without "ver" counts as 0.
        int version;
    } rows[] = {{"a=1;ver=12;", 12}, {"ver=0x10", 16}, {"ver=010", 8}, {"nothing", 0}};
    for (auto const& r : rows) {
        element e(store, "v", "");
        e.set(r.value);
        EXPECT_EQ(agent::version(e), r.version) << r.value;
    }
}

TEST_F(Elements, ShowAndModifiedReports) {
    element e(store, "key-a", "");
    e.set("new");
    std::ostringstream shown, listed;
    e.show(true, shown);
    // Labels are right-aligned to 33 columns: 28 + 5 for "key-a", 29 + 4 for "data" and 26 + 7 for
    // "default". Both lower lines end empty, as nothing is saved and no default was given.
    EXPECT_EQ(shown.str(), std::string(28, ' ') + "key-a [v*] new\n" + std::string(29, ' ') +
                               "data      \n" + std::string(26, ' ') + "default      \n");
    EXPECT_TRUE(store.modified(true, listed));
    // The line shows the saved value, then the current one. The saved value is empty, hence the
    // two spaces before the arrow.
    EXPECT_EQ(listed.str(), std::string(28, ' ') + "key-a ::  -> new\n");
}

TEST_F(Elements, LookupIsSafeWhileOthersRegister) {
    std::atomic<bool> stop{false};
    element anchor(store, "anchor", "");
    // Elements come and go under changing keys, so the set of the store is altered throughout the
    // lookups. The round limit ends the thread even if stop came late.
    std::thread churn([&] {
        for (int round = 0; !stop && round < 20000; ++round) {
            element a(store, "churn-" + std::to_string(round % 50), "");
            element b(store, "churn-x" + std::to_string(round % 7), "");
        }
    });
    int found = 0;
    // Counting the hits makes a single missed or wrong lookup visible at the end.
    for (int i = 0; i < 20000; ++i)
        found += store.get("anchor") == &anchor;
    stop = true;
    churn.join();
    EXPECT_EQ(found, 20000);
}

TEST_F(Elements, LongValueSpreadsOverChunks) {
    lum::configs::long_string text(store, "gpio-general-email-");
    // 196 + 196 + 8 characters need two full chunks and a short third one, and the meta element
    // records that number as "n=3;".
    text.set_data(std::string(196, 'a').append(196, 'b').append(8, 'c').c_str());
    text.finalise();
    ASSERT_NE(store.get("gpio-general-email-meta"), nullptr);
    EXPECT_STREQ(store.get("gpio-general-email-meta")->peek(), "n=3;");
    EXPECT_EQ(store.get("gpio-general-email-0")->peek(), std::string(196, 'a'));
    EXPECT_EQ(store.get("gpio-general-email-1")->peek(), std::string(196, 'b'));
    EXPECT_STREQ(store.get("gpio-general-email-2")->peek(), "cccccccc");
    EXPECT_EQ(store.get("gpio-general-email-3"), nullptr);

    // Reading back joins the chunks again to 400 characters, so no character is lost or doubled at
    // the borders.
    text.update(true);
    EXPECT_EQ(text.text_.size(), 400u);

    // Saving an unchanged text leaves the chunks unmodified.
    for (int i = 0; i < 3; ++i)
        store.get(("gpio-general-email-" + std::to_string(i)).c_str())->commit();
    text.finalise();
    EXPECT_FALSE(store.get("gpio-general-email-0")->modified());

    // An empty text needs no chunks. The count drops to 0 and the old chunks leave the store.
    text.set_data("");
    text.finalise();
    EXPECT_STREQ(store.get("gpio-general-email-meta")->peek(), "n=0;");
    EXPECT_EQ(store.get("gpio-general-email-0"), nullptr);
}

TEST_F(Elements, LongValueReadsTheStoredChunks) {
    lum::configs::long_string text(store, "note-");
    store.get("note-meta")->set("n=3;");
    text.update(false);   // registers the three chunks
    // Chunk 1 exists but stays empty, so it adds nothing and reading goes on to chunk 2. The
    // missing chunk in the next case ends the reading instead.
    store.get("note-0")->set("first ");
    store.get("note-2")->set("third");
    text.update(true);
    EXPECT_EQ(text.text_, "first third");

    // Without chunk 1, only chunk 0 is read.
    lum::configs::long_string gap(store, "gap-");
    store.get("gap-meta")->set("n=3;");
    element zero(store, "gap-0", "zero");
    element two(store, "gap-2", "two");
    gap.update(true);
    EXPECT_EQ(gap.text_, "zero");

    // A damaged count cannot make more chunks than a file can hold.
    agent small("/tmp/configs-element/small", 3, 10, false, false, true);
    lum::configs::long_string big(small, "big-");
    // Taken at its word, this count would make the update register almost a billion chunks. The
    // store is made with 10 where the fixture has 5000, so the limit shows after few elements.
    small.get("big-meta")->set("n=999999999;");
    big.update(false);
    EXPECT_LE(small.get_lines(), 12);
}

TEST(Crc16, BlockFormMatchesTheByteForm) {
    lum::crc::bits16 crc(0xFFFF, 0x8408);
    std::string text;
    // 37 is odd, so the products run through all 256 byte values within the 300 bytes.
    for (int i = 0; i < 300; ++i)
        text += static_cast<char>(i * 37 + 11);
    // Every length and every start within a word, so that each step size
    // and each tail length is met.
    for (size_t start = 0; start < 8; ++start) {
        // 7 shares no factor with 8, so stepping by it gives lengths with every remainder modulo
        // 8, at a seventh of the work of trying each length.
        for (size_t n = 0; n + start <= text.size(); n += 7) {
            unsigned short bytewise = crc.initial();
            for (size_t i = start; i < start + n; ++i)
                bytewise = crc.calc(bytewise, static_cast<unsigned char>(text[i]));
            // Adding start to the pointer, rather than copying the text, is what gives the block
            // form its differently aligned inputs.
            auto const* data = reinterpret_cast<unsigned char const*>(text.data()) + start;
            EXPECT_EQ(crc.calc(crc.initial(), data, n), bytewise) << start << "+" << n;
        }
    }
}
