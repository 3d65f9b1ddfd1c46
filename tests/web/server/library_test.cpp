// The page library: each function on its own, one row per call (the
// rights, the arguments, the result); inclusion of pages; a page calling
// every function through curl; and the markup table, whose output
// python3's html.parser reads back (xss_check.py).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "lum/web/strict_process.h"
#include "lum/web/var_asp.h"
#include "pages.h"
#include "support/device.h"
#include "webs/ej.h"

namespace lum::web::test {
namespace {

using handler = bool (var_asp::*)(request&, int, char const**);

// Calls one function of the page library directly, without a server or a page. Arguments go in
// through call(), and the answer is read back as the script result of engine eid_. Variables set
// on wp_ last through the whole test, so later calls can build on earlier ones.
class library : public core_record {
protected:

    // The call's result; "(false)" appended when the function answers false.
    std::string call(handler h, char const* perms, std::vector<std::string> const& args) {
        // Deleted first, so that null perms mean a request with no rights at all and not those
        // left by the call before.
        websDeleteVar(wp_, "AUTH_PERMS");
        if (perms)
            websSetVar(wp_, "AUTH_PERMS", perms);
        // A marker for functions that set no result: varLib with the unknown name "other" must
        // leave "(unset)" standing.
        ejSetResult(eid_, "(unset)");
        std::vector<char const*> argv;
        // These pointers borrow from args, which outlives the call.
        for (auto const& a : args)
            argv.push_back(a.c_str());
        // The closing null is not counted in the argc passed below. There is no program name in
        // front either: argv[0] is the first argument of the script call.
        argv.push_back(nullptr);
        // Takes whatever the function writes straight to the page; only the script result is
        // compared here.
        std::ostringstream out;
        request r(out, wp_, eid_);
        bool ok = (library_.*h)(r, static_cast<int>(args.size()), argv.data());
        return std::string(ejGetResult(eid_)) + (ok ? "" : "(false)");
    }

    var_asp library_;
};

struct row {
    int line;
    handler h;
    // Null stands for a request without AUTH_PERMS. The secSelector row with null gets plain text,
    // the same as read-only.
    const char* perms;
    // In the widget rows the second argument is the enabled flag, and "0" adds `disabled` to the
    // tag. A trailing argument such as "id=a" is copied into the tag as it stands.
    std::vector<std::string> args;
    // No row carries "(false)", so each listed call must also return true, even those answering
    // "bad args" or "Bag args". The spelling is compared exactly and differs between functions.
    const char* expected;
};

// With these rights the sec and text widgets answer with form controls. With RO they answer with
// the bare value: the chosen label, "x" or nothing for a checkbox, the text of a box.
constexpr const char* RW = "rw-";
constexpr const char* RO = "r--";

// The order of the rows matters. "made" is set, read back, deleted and then checked as gone, all
// on the same wp_; moving one of these rows changes what the others find.
TEST_F(library, each_function_answers_as_the_pages_expect) {
    websSetVar(wp_, "name", "router <one>");
    // Holds all five characters that matter in markup, to pin that varGet hands them back
    // unchanged while the widgets encode what they are given.
    websSetVar(wp_, "typed", "gu\"e<st1'&");
    // varLogic applies its operators from left to right: "&|" on 0xff, 0x0f, 0x100 gives 0x0f,
    // then 0x10f, which is 271. Numbers may be hex or octal: "^~" on 010 and 7 is 8 ^ 7 = 15, and
    // its 32-bit complement is 4294967280. Selector values are numbers too, so "0x1" picks 1, and
    // "1x" yields a select without options; the text selector compares strings instead.
    const row table[] = {
        {__LINE__, &var_asp::var_check_handler, RO, {"name"}, "1"},
        {__LINE__, &var_asp::var_check_handler, RO, {"name", "none"}, "0"},
        {__LINE__, &var_asp::var_check_handler, RO, {""}, "0"},
        // as typed: the pages hand it to the stores
        {__LINE__, &var_asp::var_get_handler, RO, {"name"}, "router <one>"},
        {__LINE__, &var_asp::var_get_handler, RO, {"typed"}, "gu\"e<st1'&"},
        {__LINE__, &var_asp::var_get_handler, RO, {"none"}, "bad var"},
        {__LINE__, &var_asp::var_get_handler, RO, {}, "bad args"},
        {__LINE__, &var_asp::var_set_handler, RO, {"made", "x"}, "0"},
        {__LINE__, &var_asp::var_get_handler, RO, {"made"}, "x"},
        {__LINE__, &var_asp::var_set_handler, RO, {"only"}, "1"},
        {__LINE__, &var_asp::var_check_handler, RO, {"only"}, "0"},  // changed nothing
        {__LINE__, &var_asp::var_delete_handler, RO, {"made"}, "1"},
        {__LINE__, &var_asp::var_check_handler, RO, {"made"}, "0"},
        {__LINE__, &var_asp::var_delete_handler, RO, {}, "bad args"},
        // varEnum
        {__LINE__, &var_asp::var_enum_handler, RO, {"2", "0:Off,1:On"}, "2 (enum error)"},
        {__LINE__, &var_asp::var_enum_handler, RO, {"0x1", "0:Off,1:On"}, "On"},
        {__LINE__, &var_asp::var_enum_handler, RO, {"1", "0:Off;1:On", ";"}, "On"},
        {__LINE__, &var_asp::var_enum_handler, RO, {"1x", "1:On"}, "1 (enum error)"},
        {__LINE__, &var_asp::var_enum_handler, RO, {"1", "0:Off,1:"}, "1 (enum error)"},
        {__LINE__, &var_asp::var_enum_handler, RO, {"1", "1:Port 1"}, "Port&#32;1"},
        {__LINE__, &var_asp::var_enum_handler, RO, {"1"}, "Bad Args"},
        // selectors
        {__LINE__, &var_asp::var_selector_handler, RO, {"s", "1", "1", "0:Off,1:On"},
         "<select name=s size=\"1\"><option value=0>Off<option value=1 selected>On</select>"},
        {__LINE__, &var_asp::var_selector_handler, RO, {"s", "0", "1x", "0:Off,1:On", "id=a"},
         "<select name=s disabled size=\"1\" id=a></select>"},
        {__LINE__, &var_asp::var_selector_handler, RO, {"s", "1", "1"}, "Bad Args"},
        {__LINE__, &var_asp::sec_selector_handler, RW, {"s", "1", "0x1", "0:Off,1:On"},
         "<select name=s size=\"1\"><option value=0>Off<option value=1 selected>On</select>"},
        {__LINE__, &var_asp::sec_selector_handler, RO, {"s", "1", "1", "0:Off,1:On"}, "On"},
        {__LINE__, &var_asp::sec_selector_handler, nullptr, {"s", "1", "1", "0:Off,1:On"}, "On"},
        {__LINE__, &var_asp::sec_selector_handler, RO, {"s", "1", "7", "0:Off,1:On"}, ""},
        {__LINE__, &var_asp::sec_selector_handler, RO, {"s", "1", "x", "0:Off,1:On"}, ""},
        {__LINE__, &var_asp::sec_selector_handler, RW, {"s", "1", "x", "0:Off,1:On"},
         "<select name=s size=\"1\"></select>"},
        {__LINE__, &var_asp::text_selector_handler, RW, {"t", "1", "ab", "a:A,ab:AB"},
         "<select name=t size=\"1\"><option value='a'>A<option value='ab' selected>AB</select>"},
        {__LINE__, &var_asp::text_selector_handler, RO, {"t", "1", "ab", "a:A,ab:AB"}, "AB"},
        {__LINE__, &var_asp::text_selector_handler, RO, {"t", "1", "a", "a:A,ab:AB"}, "A"},
        {__LINE__, &var_asp::text_selector_handler, RW, {"t", "1", "b", "a:A;b:B", "", ";"},
         "<select name=t size=\"1\" ><option value='a'>A<option value='b' selected>B</select>"},
        // input widgets
        {__LINE__, &var_asp::sec_checkbox_handler, RW, {"c", "1", "on", "1"},
         "<input type=checkbox name=c value=on checked >"},
        {__LINE__, &var_asp::sec_checkbox_handler, RW, {"c", "0", "on", "0", "id=c"},
         "<input type=checkbox name=c disabled value=on id=c>"},
        {__LINE__, &var_asp::sec_checkbox_handler, RO, {"c", "1", "on", "1"}, "x"},
        {__LINE__, &var_asp::sec_checkbox_handler, RO, {"c", "1", "on", "0"}, ""},
        {__LINE__, &var_asp::sec_checkbox_handler, RO, {"c", "1", "on"}, "Bad Args"},
        {__LINE__, &var_asp::sec_textbox_handler, RW, {"n", "1", "a b", "10", "20"},
         "<input type=text name=n value=\"a&#32;b\" size=10 maxlength=20>"},
        {__LINE__, &var_asp::sec_textbox_handler, RW, {"n", "0", "v", "10", "20", " id=n"},
         "<input type=text name=n disabled value=\"v\" size=10 maxlength=20 id=n>"},
        {__LINE__, &var_asp::sec_textbox_handler, RO, {"n", "1", "a b", "10", "20"}, "a&#32;b"},
        {__LINE__, &var_asp::sec_textbox_handler, RO, {"n", "1", "a", "10"}, "Bad Args"},
        {__LINE__, &var_asp::sec_textarea_handler, RW, {"a", "1", "x<y", "40", "4"},
         "<textarea name=a cols=40 rows=4 >x&#60;y</textarea>"},
        {__LINE__, &var_asp::sec_textarea_handler, RW, {"a", "0", "", "40", "4", "id=a"},
         "<textarea name=a disabled cols=40 rows=4 id=a ></textarea>"},
        {__LINE__, &var_asp::sec_textarea_handler, RO, {"a", "1", "x<y", "40", "4"}, "x&lt;y"},
        // varLogic
        {__LINE__, &var_asp::var_logic_handler, RO, {"&|", "0xff", "0x0f", "0x100"}, "271"},
        {__LINE__, &var_asp::var_logic_handler, RO, {"~", "0"}, "4294967295"},
        {__LINE__, &var_asp::var_logic_handler, RO, {"&&", "1"}, "3735936685"},
        {__LINE__, &var_asp::var_logic_handler, RO, {"&"}, "3735928559"},
        {__LINE__, &var_asp::var_logic_handler, RO, {"^~", "010", "7"}, "4294967280"},
        {__LINE__, &var_asp::var_logic_handler, RO, {"x", "5", "6"}, "5"},  // skipped, still counted
        // the rest
        {__LINE__, &var_asp::var_system_handler, RO, {""}, "posix"},
        {__LINE__, &var_asp::var_lib_handler, RO, {"strncmp", "abc", "abd", "2"}, "0"},
        {__LINE__, &var_asp::var_lib_handler, RO, {"strncmp", "abc", "abd"}, "Bag args"},
        {__LINE__, &var_asp::var_lib_handler, RO, {"strstr", "router", "out"}, "1"},
        {__LINE__, &var_asp::var_lib_handler, RO, {"strstr", "router", "in"}, "0"},
        {__LINE__, &var_asp::var_lib_handler, RO, {"strstr", "router"}, "Bag args"},
        {__LINE__, &var_asp::var_lib_handler, RO, {"strstr"}, "Bag args"},
        {__LINE__, &var_asp::var_lib_handler, RO, {"tolower", "MiXeD"}, "mixed"},
        {__LINE__, &var_asp::var_lib_handler, RO, {"tolower"}, "Bag args"},
        {__LINE__, &var_asp::var_lib_handler, RO, {"other", "x"}, "(unset)"},
        {__LINE__, &var_asp::var_delim_handler, RO, {"a<b>c", "ignored"}, "a&lt;b&gt;c"},
    };
    for (auto const& r : table)
        EXPECT_EQ(call(r.h, r.perms, r.args), r.expected) << "row at line " << r.line;
    // The C library fixes only the sign of a difference, not its size, so the test asks for
    // anything but "0". With a length of 2 the same strings compare equal, as the table shows.
    EXPECT_NE(call(&var_asp::var_lib_handler, RO, {"strncmp", "abc", "abd", "3"}), "0");
}

TEST(strict_process, encodes_every_byte_but_letters_digits_and_entity_characters) {
    // A blank is encoded as well, so a result can stand in an attribute without quotes and not
    // split it.
    EXPECT_EQ(strict_process("Port 1"), "Port&#32;1");
    // The ampersand, hash and semicolon pass through, so text that already holds an entity is not
    // encoded a second time.
    EXPECT_EQ(strict_process("&nbsp;#"), "&nbsp;#");
    EXPECT_EQ(strict_process("<\"'>"), "&#60;&#34;&#39;&#62;");
    // The encoding works byte by byte: one two-byte UTF-8 character becomes two references, 195
    // and 169. The bytes must be taken as unsigned, or they would come out negative.
    EXPECT_EQ(strict_process("\xc3\xa9"), "&#195;&#169;");
    EXPECT_EQ(strict_process(""), "");
}

// ---------------------------------------------------------------- pages

using library_pages = pages;

TEST_F(library_pages, included_pages_share_the_request_and_stay_below_the_root) {
    ::mkdir((root_ + "/inc").c_str(), 0755);
    ::mkdir((root_ + "/status/deeper").c_str(), 0755);
    // title is not set in this page. It comes from the page that includes it, so both must share
    // one set of script variables.
    page("header.asp", "[header <% write(title); %>]");
    // The name has no path, and sub.asp lies beside this page in inc, not in status. A relative
    // name is therefore resolved from the including file, even when that file is itself included.
    page("inc/part.asp", "[part<% varInclude('sub.asp'); %>]");
    page("inc/sub.asp", "[sub]");
    page("status/deeper/x.asp", "[deeper]");
    // A leading slash counts from the root, other names from the page's own directory. The last
    // call has no argument and must add nothing between "[deeper]" and "end".
    page("status/page.asp",
         "<% title = 'T'; varInclude('/header.asp'); varInclude('../inc/part.asp'); "
         "varInclude('deeper/x.asp'); varInclude(); %>end");
    // From status, the first ".." reaches the root and the second leaves it, arriving at the file
    // written below in base_.
    page("status/climb.asp", "<% varInclude('../../secret'); %>after");
    page("status/missing.asp", "<% varInclude('nothere.asp'); %>after");
    // The target really exists, so the expected "Permission denied" can't be mistaken for a
    // missing file.
    write_file(base_ + "/secret", "<% write('OUTSIDE'); %>");
    serve();
    EXPECT_EQ(body("/status/page.asp"), "[header T][part[sub]][deeper]end");
    std::string out = body("/status/climb.asp");
    // The message shows the joined path as it was asked for, with its dots unresolved.
    EXPECT_TRUE(has(out, "varInclude: failed to open " + root_ + "/status/../../secret: "
                         "Permission denied\n<h2><b>ASP Error: </b></h2>")) << out;
    EXPECT_FALSE(has(out, "OUTSIDE"));
    // A failed inclusion ends the page: text behind the call is not sent.
    EXPECT_FALSE(has(out, "after"));
    out = body("/status/missing.asp");
    EXPECT_TRUE(has(out, "varInclude: failed to open " + root_ +
                         "/status/nothere.asp: No such file or directory\n")) << out;
}

// One page calls every function of the library and the test object.
TEST_F(library_pages, curl_gets_a_page_calling_every_function) {
    // The parts are separated by bars, so one comparison checks all functions and their order. The
    // form field f is used both through varGet and as a plain script variable; v is set and
    // deleted again, so its later check gives 0.
    page("all.asp",
         "<% write(varCheck('f')); %>|<% write(varGet('f')); %>|<% varSet('v', 'set'); write(v); %>|"
         "<% varDelete('v'); write(varCheck('v')); %>|<% write(varEnum(1, '0:a,1:b')); %>|"
         "<% write(varSelector('s', 1, 1, '1:x')); %>|<% write(secSelector('s', 1, 1, '1:x')); %>|"
         "<% write(txtSelector('t', 1, 'k', 'k:v')); %>|<% write(secCheckbox('c', 1, 1, 1)); %>|"
         "<% write(secTextbox('n', 1, f, 5, 9)); %>|<% write(secTextarea('a', 1, f, 5, 2)); %>|"
         "<% write(varLogic('|', 1, 2)); %>|<% write(varSystem()); %>|"
         "<% varInclude('/inc.asp'); %>|<% write(varLib('tolower', 'AB')); %>|"
         "<% write(varDelim('<x>')); %>|<% write(echo('<e>')); %>\n");
    page("inc.asp", "included");
    // Must be assigned before serve(), which starts the server the probe is added to.
    before_ = [&](lum::web::server& s) { add_cgi(s, "probe", probe_); };
    serve();
    std::string expected =
        "1|a b|set|0|b|<select name=s size=\"1\"><option value=1 selected>x</select>|"
        "<select name=s size=\"1\"><option value=1 selected>x</select>|"
        "<select name=t size=\"1\"><option value='k' selected>v</select>|"
        "<input type=checkbox name=c value=1 checked >|"
        "<input type=text name=n value=\"a&#32;b\" size=5 maxlength=9>|"
        "<textarea name=a cols=5 rows=2 >a&#32;b</textarea>|3|posix|included|ab|&lt;x&gt;|"
        "&lt;e&gt;\n";
    EXPECT_EQ(curl("-H 'X-Test-Perms: rw-' -d 'f=a+b' " + url("/all.asp")), expected);
    // The same page with read-only rights. varSelector keeps its control because it does not look
    // at the rights; the sec and text widgets shrink to "x", "v", "x" and the two texts. The
    // textbox encodes the blank as "&#32;", while the textarea leaves it alone.
    std::string read_only =
        "1|a b|set|0|b|<select name=s size=\"1\"><option value=1 selected>x</select>|x|v|x|"
        "a&#32;b|a b|3|posix|included|ab|&lt;x&gt;|&lt;e&gt;\n";
    // Here f arrives in the query string of a GET, where it was a posted form before. Both ways
    // "a+b" must decode to "a b".
    EXPECT_EQ(curl("-H 'X-Test-Perms: r--' " + url("/all.asp?f=a+b")), read_only);
    // The word after the question mark becomes the program's argument, hence argc=2, and the
    // posted body follows on its own line.
    EXPECT_EQ(curl("-d 'q=1' " + url("/cgi/probe?one")), "cgi probe argc=2 one\nq=1");
}

TEST_F(library_pages, no_stored_or_posted_text_adds_markup) {
    // Places t wherever the library can put text: a quoted attribute, plain element text, option
    // labels and values, a text box and a textarea. Each place ends at different characters, so
    // encoding that suffices for one could fail in another.
    page("xss.asp",
         "<html><body>\n"
         "<p title=\"<% write(echo(t)); %>\"><% write(echo(t)); %></p>\n"
         "<p><% write(varDelim(varGet('t'))); %></p>\n"
         "<p><% write(varEnum(1, '1:' + t)); %></p>\n"
         "<p><% write(varSelector('s', 1, 1, '1:' + t + ',2:' + t)); %></p>\n"
         "<p><% write(secSelector('s', 1, 1, '1:' + t + ',2:' + t)); %></p>\n"
         "<p><% write(txtSelector('s', 1, t, t + ':' + t + ',x:' + t)); %></p>\n"
         "<p><% write(secTextbox('n', 1, t, 10, 20)); %></p>\n"
         "<p><% write(secTextarea('a', 1, t, 10, 2)); %></p>\n"
         "</body></html>\n");
    serve();
    std::string script = lum::test::source_dir() + "/tests/web/server/xss_check.py";
    // command_output gives back only text, so the shell appends the exit status as a line of its
    // own, and error output is merged in to appear in the failure message.
    std::string out = lum::test::command_output("/usr/bin/python3 '" + script + "' " +
                                                std::to_string(port_) + " /xss.asp 2>&1; echo \"exit=$?\"");
    EXPECT_TRUE(has(out, "exit=0")) << out;
}

}  // namespace
}  // namespace lum::web::test
