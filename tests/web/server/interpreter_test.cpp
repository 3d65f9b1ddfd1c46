// The ej interpreter, one row per script: its result, or the first line
// of its error.  A few test functions record their calls: "mark" (sets
// no result, so a call yields its last argument), "count" (the number of
// arguments), "join" (the arguments joined by '|') and "fail" (answers
// -1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

std::vector<std::string> calls;

int mark(int, webs_t, int argc, char** argv, intptr_t) {
    std::string call = "mark";
    for (int i = 0; i < argc; ++i)
        call += std::string(" ") + argv[i];
    calls.push_back(call);
    return 0;
}

int count(int eid, webs_t, int argc, char**, intptr_t) {
    ejSetResult(eid, std::to_string(argc).c_str());
    return 0;
}

int join(int eid, webs_t, int argc, char** argv, intptr_t) {
    std::string out;
    for (int i = 0; i < argc; ++i)
        out += (i ? "|" : "") + std::string(argv[i]);
    ejSetResult(eid, out.c_str());
    return 0;
}

int fail(int, webs_t, int, char**, intptr_t) { return -1; }

class interpreter : public lum::web::test::core_engine {
protected:
    void SetUp() override {
        core_engine::SetUp();
        ejSetGlobalFunction(eid_, "mark", mark, 0);
        ejSetGlobalFunction(eid_, "count", count, 0);
        ejSetGlobalFunction(eid_, "join", join, 0);
        ejSetGlobalFunction(eid_, "fail", fail, 0);
        calls.clear();
    }

    // The result, or "error:" and the message's first line.
    std::string eval(std::string const& script, bool block = false) {
        char* message = nullptr;
        char* result = block ? ejEvalBlock(eid_, script.c_str(), &message)
                             : ejEval(eid_, script.c_str(), &message);
        std::string out;
        if (result) {
            out = result;
        } else {
            std::string text = message ? message : "";
            out = "error:" + text.substr(0, text.find('\n'));
        }
        bfreeSafe(message);
        return out;
    }

    std::string var(const char* name) {
        char* value = nullptr;
        if (ejGetVar(eid_, name, &value) < 0)
            return "(none)";
        return value ? value : "";
    }
};

struct row {
    int line;
    const char* script;
    const char* expected;
};

TEST_F(interpreter, evaluates_each_script_as_the_pages_expect) {
    const row table[] = {
        // no precedence: strictly left to right
        {__LINE__, "1 + 2 * 3;", "9"},
        {__LINE__, "7 / 0;", "0"},
        {__LINE__, "7 % 0;", "0"},
        {__LINE__, "5 - 7 + 1;", "-21"},  // "-2" is no number: the plus joins texts
        {__LINE__, "2 * (3 + 4);", "14"},
        {__LINE__, "-5;", "-5"},
        {__LINE__, "!0;", "1"},
        {__LINE__, "!7;", "0"},
        {__LINE__, "10 > 9;", "1"},
        {__LINE__, "'a10' > 'a9';", "0"},
        {__LINE__, "'a10' < 'a9';", "1"},
        {__LINE__, "'ab' + 'cd';", "abcd"},
        {__LINE__, "'a' == 'a';", "1"},
        {__LINE__, "'a' * 2;", "error:Bad operator"},
        {__LINE__, "1 << 31;", "2147483648"},
        {__LINE__, "1 << 32;", "0"},
        {__LINE__, "1 << 256;", "1"},  // the count's low byte
        {__LINE__, "256 >> 40;", "0"},
        // defined results for any width
        {__LINE__, "99999999999999999999 + 0;", "9223372036854775807"},
        {__LINE__, "9223372036854775807 + 1;", "-9223372036854775808"},
        {__LINE__, "4294967296 * 4294967296;", "0"},
        {__LINE__, "3000000000 * 3;", "9000000000"},
        {__LINE__, "0 - 9223372036854775807;", "-9223372036854775807"},
        // "2" is false in "if" (not '1') and true in "for" (not '0')
        {__LINE__, "r = 'no'; if (2) r = 'yes';\nr;", "no"},
        {__LINE__, "n = 0; for (c = 2; c; c = 0) n = n + 1;\nn;", "1"},
        {__LINE__, "r = 0; if (10) r = 1;\nr;", "1"},  // begins with '1'
        // logical operators group from the right; both sides run
        {__LINE__, "1 || 0 && 0;", "1"},
        {__LINE__, "0 && 1 || 1;", "0"},
        {__LINE__, "'a' && 1;", "0"},  // recorded, not a failure
        // calls
        {__LINE__, "count();", "1"},  // one empty argument
        {__LINE__, "count(1, 2, 3);", "3"},
        {__LINE__, "count(,);", "2"},
        {__LINE__, "mark(4, 5);", "5"},  // no result set: the last argument
        {__LINE__, "mark();", ""},
        {__LINE__, "join(join(1, 2), 3 + 4);", "1|2|7"},
        {__LINE__, "nothing(1);", "error:Undefined procedure nothing"},
        {__LINE__, "fail(); 1;", "error:"},  // fails without a message
        {__LINE__, "mark(1)", "error:Syntax error"},  // the end of the script ends no call
        {__LINE__, "mark(1)\n", "1"},
        // statements
        {__LINE__, "x = 1\nx;", "1"},
        {__LINE__, "return 5; x = 1;", "5"},
        {__LINE__, "if (0) return 1;\n2;", "2"},
        {__LINE__, "if (1) return(3);\n4;", "3"},
        {__LINE__, "var a = 1, b; a + b;", "1"},
        {__LINE__, "var c; c;", ""},
        {__LINE__, "y;", "error:Undefined variable y"},
        {__LINE__, "j++;", "error:Undefined variable j"},
        {__LINE__, "i = 5; i++; i;", "6"},
        {__LINE__, "i = 5; i--; i;", "4"},
        {__LINE__, "s = 0; for (i = 0; i < 5; i++) s = s + i;\ns;", "10"},
        {__LINE__, "s = ''; for (i = 0; i < 3; i++) { s = s + i; s = s + ','; }\ns;", "0,1,2,"},
        {__LINE__, "if (1) { a = 1; b = 2; }\na + b;", "3"},
        {__LINE__, "if (0)\n x = 1;\nelse\n x = 2;\nx;", "2"},
        {__LINE__, "if (1) x = 1; else x = 2;\nx;", "1"},
        {__LINE__, ";;\n\n5;", "5"},
        {__LINE__, "{ 1;", "error:Syntax error"},
        {__LINE__, "}", "error:Syntax error"},
        {__LINE__, "else 1;", "error:Syntax error"},
        // the quirks of the lexer, seen from scripts
        {__LINE__, "if(1) x = 1;", "error:Syntax error"},
        {__LINE__, "for(;;) x = 1;", "error:Syntax error"},
        {__LINE__, "x = 0; /* a **/ x = 1; /* b */ x;", "0"},
        {__LINE__, "'a\\0b';", "a"},
        {__LINE__, "'\\101' + \"\\x42\";", "AB"},
        // the bounds
        {__LINE__, "for (;;) ;", "error:Script stopped: more than 20000 statements and loop passes"},
        {__LINE__, "n = 0; for (i = 0; i < 9990; i++) n++;\nn;", "9990"},  // two steps a pass
        {__LINE__, "s = 'ab'; for (;;) s = s + s;", "error:Script stopped: a text longer than 262144 bytes"},
        {__LINE__, "s = 'x'; for (i = 0; i < 17; i++) s = s + s;\nfor (;;) t = s;",
         "error:Script stopped: more than 4194304 bytes of script, texts and output"},
        {__LINE__, "s = ''; for (i = 0; s < 3; i++) { s = s + i; s = s + ','; }\ns;",
         "error:Script stopped: more than 4194304 bytes of script, texts and output"},
    };
    for (auto const& r : table)
        EXPECT_EQ(eval(r.script), r.expected) << "row at line " << r.line;
}

TEST_F(interpreter, both_sides_of_a_logical_operator_are_called) {
    EXPECT_EQ(eval("0 && mark('right');"), "0");
    EXPECT_EQ(eval("mark(1) || mark(0);"), "1");
    std::vector<std::string> expected = {"mark right", "mark 1", "mark 0"};
    EXPECT_EQ(calls, expected);
}

TEST_F(interpreter, code_that_does_not_run_calls_nothing_and_sets_nothing) {
    EXPECT_EQ(eval("if (0) { mark(1); x = 1; }\nfor (i = 0; 0; mark(2)) mark(3);\n5;"), "5");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(var("x"), "(none)");
    // a declaration without a value sets its name even there
    EXPECT_EQ(eval("if (0) var d;\n1;"), "1");
    EXPECT_EQ(var("d"), "");
}

TEST_F(interpreter, a_numeric_condition_error_shows_only_when_evaluation_fails) {
    EXPECT_EQ(eval("'a' && 1;"), "0");
    EXPECT_EQ(eval("fail();"), "error:");  // each evaluation starts without one
    EXPECT_EQ(eval("'a' && 1; fail();"), "error:Conditional must be numeric");
}

TEST_F(interpreter, declarations_in_a_block_above_the_global_one_are_checked) {
    EXPECT_EQ(eval("var a; var a; 1;", true), "error:Variable already declared");
    EXPECT_EQ(eval("var g; var g; 1;"), "1");  // the global block takes it again
    EXPECT_EQ(eval("var b = 2; b;", true), "2");
    EXPECT_EQ(var("b"), "(none)");  // gone with its block
}

TEST_F(interpreter, errors_name_the_line_and_the_text_read_so_far) {
    char* message = nullptr;
    EXPECT_EQ(ejEval(eid_, "a = 1;\nb = 2;\nc = nope;", &message), nullptr);
    EXPECT_STREQ(message, "Undefined variable nope\n\n At line 3, line => \n\nc = nope\n");
    bfree(message);
}

TEST_F(interpreter, ten_thousand_parentheses_stop_at_the_nesting_bound) {
    std::string deep = std::string(10000, '(') + "1" + std::string(10000, ')') + ";";
    EXPECT_EQ(eval(deep), "error:Script stopped: nested more than 48 deep");
    std::string calls_deep;
    for (int i = 0; i < 10000; ++i)
        calls_deep += "mark(";
    EXPECT_EQ(eval(calls_deep + "1" + std::string(10000, ')') + ";"),
              "error:Script stopped: nested more than 48 deep");
    EXPECT_TRUE(calls.empty());
    std::string fine = std::string(40, '(') + "1" + std::string(40, ')') + ";";
    EXPECT_EQ(eval(fine), "1");
}

TEST_F(interpreter, only_a_function_entry_of_the_function_table_is_called) {
    sym_fd_t const functions = ejGetFunctionTable(eid_);
    // a number that happens to be a function's address is still a number
    symEnter(functions, "number", valueInteger(reinterpret_cast<intptr_t>(&join)), 0);
    symEnter(functions, "text", valueString("join", VALUE_ALLOCATE), 0);
    struct {
        int line;
        const char* name;
        ejFunction function;   // what the table answers for the name
        const char* called;
    } const rows[] = {
        {__LINE__, "join", join, "a|b"},
        {__LINE__, "number", nullptr, "error:Undefined procedure number"},
        {__LINE__, "text", nullptr, "error:Undefined procedure text"},
    };
    for (auto const& r : rows) {
        EXPECT_EQ(ejGetGlobalFunction(eid_, r.name), r.function) << "row at line " << r.line;
        EXPECT_EQ(eval(std::string(r.name) + "('a', 'b');"), r.called) << "row at line " << r.line;
    }
    // a function entered under the name takes the number's place
    ejSetGlobalFunction(eid_, "number", count, 0);
    EXPECT_EQ(eval("number('a', 'b');"), "2");
}

TEST_F(interpreter, a_result_set_outside_an_asp_call_changes_nothing) {
    ejSetResult(-1, "x");
    ejSetResult(eid_ + 100, "x");
    EXPECT_EQ(ejGetResult(-1), nullptr);
    EXPECT_EQ(eval("7;"), "7");
}

TEST_F(interpreter, arguments_convert_by_format) {
    char a0[] = "42", a1[] = "text", a2[] = "9";
    char* argv[] = {a0, a1, a2, nullptr};
    int n = 0, m = 0;
    char* s = nullptr;
    EXPECT_EQ(ejArgs(3, argv, "%d %s %d", &n, &s, &m), 3);
    EXPECT_EQ(n, 42);
    EXPECT_STREQ(s, "text");
    EXPECT_EQ(m, 9);
    EXPECT_EQ(ejArgs(1, argv, "%d %s", &n, &s), 1);  // stops at the first missing
}

}  // namespace
