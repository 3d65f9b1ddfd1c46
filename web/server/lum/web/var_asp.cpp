/*
 * Handlers behind the functions that a server page calls by name; they take their arguments as
 * text and mostly answer through set_result. Lists arrive as one string, which readList splits and
 * the enum and selector handlers then search by key. Handlers that check for write permission
 * answer with the plain value when it is missing, and with an input widget otherwise. varInclude
 * works differently: it resolves a page name below the default directory and has that page
 * evaluated in place, returning false when this fails.
 */
#include "lum/web/var_asp.h"

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lum/os/error.h"
#include "lum/web/server.h"
#include "lum/web/strict_process.h"
#include "webs/ej.h"
#include "webs/webs.h"

namespace lum::web {
namespace {

// Second argument of set_result. Results that carry markup built here, or text already passed
// through strict_process, mostly go out RAW, since escaping would spoil the tags.
constexpr bool ESCAPED = true;
constexpr bool RAW = false;
constexpr char LIST_DELIMITER = ',';
constexpr char const* BAD_ARGS = "Bad Args";
constexpr char const* BAD_ARGS_LOWER = "bad args";
constexpr char const* BAG_ARGS = "Bag args";
// varLogic answers with a number, so its argument errors are numbers too, one for each kind.
constexpr unsigned long LOGIC_NO_ARGUMENTS = 3735928559UL;
constexpr unsigned long LOGIC_TOO_FEW_OPERANDS = 3735936685UL;
constexpr int INCLUDE_OPEN_PERMISSIONS = 0666;

// ---------------------------------------------------------------- numbers and lists

// A number with automatic base ("0x" hexadecimal, a leading 0 octal);
// whole when the text held nothing else.
struct number {
    unsigned long value = 0;
    // Stays false for empty text and for text with a tail: "12a" gives value 12 but is not whole.
    bool whole = false;
};

// The base goes straight to strtoul, so a leading minus sign is accepted and wraps around, and a
// number too large becomes the largest unsigned long; both still count as whole.
number readNumber(char const* text, int base) {
    number n;
    char* end = nullptr;
    n.value = std::strtoul(text, &end, base);
    n.whole = end != text && *end == '\0';
    return n;
}

number automatic(char const* text) { return readNumber(text, 0); }

// Text that does not start with a number gives 0, which the callers treat like a written 0.
long decimal(char const* text) { return std::strtol(text, nullptr, 10); }

// One entry of a list "key:text<delimiter>key:text...".
struct entry {
    std::string key;   // as written
    std::string text;
};

// Splits from left to right: "1:on,2:off" gives "1" with "on", then restarts after the comma and
// gives "2" with "off". The delimiter is looked for only after a colon, so an item without one
// runs into the next key: "a,2:b" is a single entry with the key "a,2".
std::vector<entry> readList(char const* list, char delimiter) {
    std::vector<entry> entries;
    std::string text = list;
    std::size_t start = 0;
    for (;;) {
        // A colon that is the last character ends the list without an entry, while an empty text
        // before a delimiter is kept: "1:,2:b" has two entries, the first with empty text.
        std::size_t colon = text.find(':', start);
        if (colon == std::string::npos || colon + 1 >= text.size())
            break;
        std::size_t end = text.find(delimiter, colon + 1);
        entry e;
        e.key = text.substr(start, colon - start);
        e.text = text.substr(colon + 1, end == std::string::npos ? std::string::npos
                                                                  : end - colon - 1);
        entries.push_back(std::move(e));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return entries;
}

// The key is read with automatic base, so a key "0x10" matches 16. Only its leading number counts,
// and a key without one compares as 0.
bool keyEquals(entry const& e, unsigned long value) {
    return std::strtoul(e.key.c_str(), nullptr, 0) == value;
}

// Empty text yields the terminating zero, which readList does not find in the list, so everything
// after the first colon becomes one text.
char delimiterFrom(char const* text) { return text[0]; }

bool writable(request& r) { return r.access_allowed(lum::acl::perm_write); }

// ---------------------------------------------------------------- selectors

// "<select name=...>": the options and the closing tag follow.
std::string selectOpen(int argc, char const** argv) {
    std::string out = "<select name=";
    out += argv[0];
    if (argv[1][0] == '0')
        out += " disabled";
    out += " size=\"1\"";
    // Callers must have made sure of at least four arguments; with any other count than four,
    // argv[4] therefore exists and is added as further attributes.
    if (argc != 4) {
        out += " ";
        out += argv[4];
    }
    out += ">";
    return out;
}

// The option gets no end tag; HTML lets the next option or the end of the select close it.
std::string numericOption(entry const& e, bool selected) {
    return "<option value=" + strict_process(e.key) + (selected ? " selected" : "") + ">" +
           strict_process(e.text);
}

// secSelector and varSelector: the value picks a numeric key.
bool numericSelector(request& r, int argc, char const** argv, number value, bool checked) {
    // The callers read argv[2] before this test, so they guard that access themselves and pass a
    // default number when it is missing.
    if (argc < 4) {
        r.set_result(BAD_ARGS, ESCAPED);
        return true;
    }
    std::vector<entry> entries = readList(argv[3], LIST_DELIMITER);
    // Without write permission only the text of the first matching entry is shown; no match, or a
    // value that is not a whole number, shows nothing.
    if (checked && !writable(r)) {
        std::string shown;
        if (value.whole) {
            for (auto const& e : entries) {
                if (keyEquals(e, value.value)) {
                    shown = strict_process(e.text);
                    break;
                }
            }
        }
        r.set_result(shown, RAW);
        return true;
    }
    std::string out = selectOpen(argc, argv);
    // A value that is not a whole number leaves the select without options. When several keys
    // equal the value, each of those options is marked selected.
    if (value.whole)
        for (auto const& e : entries)
            out += numericOption(e, keyEquals(e, value.value));
    out += "</select>";
    r.set_result(out, RAW);
    return true;
}

// ---------------------------------------------------------------- varInclude

// The page's URL made canonical ("\" as "/", "." and empty segments
// dropped, ".." resolved); false when ".." climbs above the root.
bool canonicalPath(std::string const& url, std::string& out) {
    // Works as a stack of segments: "/status/../inc\menu.asp" pushes "status", drops it at "..",
    // then pushes "inc" and "menu.asp", giving "/inc/menu.asp". The output is written only on
    // success.
    std::vector<std::string> kept;
    std::string segment;
    // A segment is handled when its separator is met, so the added slash makes sure the last one
    // is handled too.
    std::string path = url + "/";
    for (char c : path) {
        if (c != '/' && c != '\\') {
            segment += c;
            continue;
        }
        if (segment == "..") {
            if (kept.empty())
                return false;
            kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        segment.clear();
    }
    out.clear();
    for (auto const& s : kept)
        out += "/" + s;
    if (out.empty())
        out = "/";
    return true;
}

// The URL directory of the page now being evaluated ("/status/").
std::string currentDirectory(std::string const& root) {
    // With the root "/web", the page "/web/status/a.asp" gives "/status/". No current page, or one
    // that does not start with the root, gives "/".
    char const* page = websAspCurrentPage();
    std::string file = page ? page : "";
    if (file.compare(0, root.size(), root) != 0)
        return "/";
    std::string url = file.substr(root.size());
    std::size_t slash = url.rfind('/');
    return slash == std::string::npos ? "/" : url.substr(0, slash + 1);
}

// Always returns false, so that varInclude can report and fail in one statement. The reason is an
// errno value.
bool includeFailed(request& r, std::string const& file, int reason) {
    r.out << "varInclude: failed to open " << file << ": " << lum::os::error_text(reason) << "\n";
    return false;
}

// The opening of an input widget: the tag, " name=" argv[0], and
// " disabled" when argv[1] is 0; the widget's own attributes follow.
std::string widgetOpen(char const* tag, char const** argv) {
    std::string out = std::string("<") + tag + " name=" + argv[0];
    // The whole number is read here, unlike in selectOpen, which looks only at the first
    // character: "01" disables a select but not these widgets.
    if (decimal(argv[1]) == 0)
        out += " disabled";
    return out;
}

}  // namespace

// The table needs exactly FUNCTIONS entries: a further one does not compile, and a missing one
// would leave a null name and member to be registered.
void var_asp::insert(server& s) {
    struct binding {
        char const* name;
        asp<var_asp>::member member;
    };
    static binding const table[FUNCTIONS] = {
        {"varCheck", &var_asp::var_check_handler},
        {"varGet", &var_asp::var_get_handler},
        {"varSet", &var_asp::var_set_handler},
        {"varDelete", &var_asp::var_delete_handler},
        {"varEnum", &var_asp::var_enum_handler},
        {"varSelector", &var_asp::var_selector_handler},
        {"secSelector", &var_asp::sec_selector_handler},
        {"txtSelector", &var_asp::text_selector_handler},
        {"secCheckbox", &var_asp::sec_checkbox_handler},
        {"secTextbox", &var_asp::sec_textbox_handler},
        {"secTextarea", &var_asp::sec_textarea_handler},
        {"varLogic", &var_asp::var_logic_handler},
        {"varSystem", &var_asp::var_system_handler},
        {"varInclude", &var_asp::var_include_handler},
        {"varLib", &var_asp::var_lib_handler},
        {"varDelim", &var_asp::var_delim_handler},
    };
    for (std::size_t i = 0; i < FUNCTIONS; ++i) {
        // The binding is stored before the server receives a reference to it, so bindings_ must
        // keep it for as long as the server may call it.
        bindings_[i] = std::make_unique<asp<var_asp>>(s, *this, table[i].member);
        s.insert(*bindings_[i], table[i].name);
    }
}

// ---------------------------------------------------------------- request variables

bool var_asp::var_check_handler(request& r, int argc, char const** argv) {
    // No names at all answer "0"; otherwise the loop stops at the first variable that fails the
    // test.
    bool all = argc > 0;
    for (int i = 0; i < argc && all; ++i)
        all = r.test_var(argv[i]);
    r.set_result(all ? "1" : "0", ESCAPED);
    return true;
}

bool var_asp::var_get_handler(request& r, int argc, char const** argv) {
    if (argc < 1)
        r.set_result(BAD_ARGS_LOWER, ESCAPED);
    else
        r.set_result(r.get_var(argv[0], "bad var"), RAW);  // pages escape what they show
    return true;
}

bool var_asp::var_set_handler(request& r, int argc, char const** argv) {
    // The answer works like an exit status: "0" means the variable was set, "1" that the number of
    // arguments was wrong.
    if (argc != 2) {
        r.set_result("1", ESCAPED);
        return true;
    }
    r.set_var(argv[0], argv[1]);
    r.set_result("0", ESCAPED);
    return true;
}

bool var_asp::var_delete_handler(request& r, int argc, char const** argv) {
    if (argc < 1) {
        r.set_result(BAD_ARGS_LOWER, ESCAPED);
        return true;
    }
    // The answer is "1" even when there is no record to delete from.
    if (r.record)
        websDeleteVar(r.record, argv[0]);
    r.set_result("1", ESCAPED);
    return true;
}

// ---------------------------------------------------------------- lists

bool var_asp::var_enum_handler(request& r, int argc, char const** argv) {
    if (argc < 2) {
        r.set_result(BAD_ARGS, ESCAPED);
        return true;
    }
    number value = automatic(argv[0]);
    // Only the first character of the third argument serves as the delimiter.
    char delimiter = argc == 2 ? LIST_DELIMITER : delimiterFrom(argv[2]);
    if (value.whole) {
        for (auto const& e : readList(argv[1], delimiter)) {
            if (keyEquals(e, value.value)) {
                r.set_result(strict_process(e.text), RAW);
                return true;
            }
        }
    }
    // Reached when no key matches or the value is not whole: "7" without a key 7 gives "7 (enum
    // error)", and "abc" gives "0 (enum error)". Digits and fixed text need no escaping.
    r.set_result(std::to_string(value.value) + " (enum error)", RAW);
    return true;
}

bool var_asp::var_selector_handler(request& r, int argc, char const** argv) {
    // The value is read as decimal here, so "010" is 10; secSelector reads the same text as octal
    // 8. This selector is drawn without regard to write permission.
    number value = argc > 2 ? readNumber(argv[2], 10) : number{};
    return numericSelector(r, argc, argv, value, false);
}

bool var_asp::sec_selector_handler(request& r, int argc, char const** argv) {
    number value = argc > 2 ? automatic(argv[2]) : number{};
    return numericSelector(r, argc, argv, value, true);
}

bool var_asp::text_selector_handler(request& r, int argc, char const** argv) {
    if (argc < 4) {
        r.set_result(BAD_ARGS, ESCAPED);
        return true;
    }
    // The delimiter is the sixth argument, so a page that gives one must also give the fifth, the
    // extra attributes, even if empty.
    char delimiter = argc >= 6 ? delimiterFrom(argv[5]) : LIST_DELIMITER;
    std::vector<entry> entries = readList(argv[3], delimiter);
    std::string value = argv[2];
    if (!writable(r)) {
        std::string shown;
        for (auto const& e : entries) {
            // Keys are compared as text, not as numbers: "01" does not match "1".
            if (e.key == value) {
                shown = strict_process(e.text);
                break;
            }
        }
        r.set_result(shown, RAW);
        return true;
    }
    std::string out = selectOpen(argc, argv);
    for (auto const& e : entries)
        out += "<option value='" + strict_process(e.key) + "'" +
               (e.key == value ? " selected" : "") + ">" + strict_process(e.text);
    out += "</select>";
    r.set_result(out, RAW);
    return true;
}

// ---------------------------------------------------------------- input widgets

bool var_asp::sec_checkbox_handler(request& r, int argc, char const** argv) {
    if (argc < 4) {
        r.set_result(BAD_ARGS, ESCAPED);
        return true;
    }
    // Only a value that reads as 1 checks the box; 2 or "on" leaves it unchecked.
    bool checked = decimal(argv[3]) == 1;
    if (!writable(r)) {
        r.set_result(checked ? "x" : "", ESCAPED);
        return true;
    }
    std::string out = widgetOpen("input type=checkbox", argv);
    out += std::string(" value=") + argv[2];
    if (checked)
        out += " checked ";
    if (argc != 4)
        out += std::string(" ") + argv[4];
    out += ">";
    r.set_result(out, RAW);
    return true;
}

bool var_asp::sec_textbox_handler(request& r, int argc, char const** argv) {
    if (argc < 5) {
        r.set_result(BAD_ARGS, ESCAPED);
        return true;
    }
    std::string value = strict_process(argv[2]);
    if (!writable(r)) {
        r.set_result(value, ESCAPED);
        return true;
    }
    std::string out = widgetOpen("input type=text", argv);
    out += " value=\"" + value + "\"";
    out += std::string(" size=") + argv[3];
    out += std::string(" maxlength=") + argv[4];
    if (argc != 5)
        out += argv[5];
    out += ">";
    r.set_result(out, RAW);
    return true;
}

bool var_asp::sec_textarea_handler(request& r, int argc, char const** argv) {
    if (argc < 5) {
        r.set_result(BAD_ARGS, ESCAPED);
        return true;
    }
    if (!writable(r)) {
        r.set_result(argv[2], ESCAPED);
        return true;
    }
    std::string out = widgetOpen("textarea", argv);
    out += std::string(" cols=") + argv[3];
    out += std::string(" rows=") + argv[4];
    if (argc != 5)
        out += std::string(" ") + argv[5];
    // A textarea holds its value between the tags and not in an attribute, so the text comes last,
    // after the extra attributes have been added.
    out += " >" + strict_process(argv[2]) + "</textarea>";
    r.set_result(out, RAW);
    return true;
}

// ---------------------------------------------------------------- logic, system, strings

// Bit arithmetic on 32-bit numbers: '&', '|' and '^' take the next
// operand, '~' inverts; any other character is skipped.
bool var_asp::var_logic_handler(request& r, int argc, char const** argv) {
    if (argc < 2) {
        r.set_result(LOGIC_NO_ARGUMENTS);
        return true;
    }
    char const* ops = argv[0];
    // Every character but '~' is counted, even those the loop below skips. The count is thus never
    // less than the operands taken, which keeps argv[next++] below argc.
    long takers = 0;
    for (char const* p = ops; *p; ++p)
        if (*p != '~')
            ++takers;
    if (takers > argc - 2) {
        r.set_result(LOGIC_TOO_FEW_OPERANDS);
        return true;
    }
    // Keeps the low 32 bits; text without a number counts as 0, since whole is not looked at.
    auto operand = [](char const* text) { return static_cast<uint32_t>(automatic(text).value); };
    uint32_t value = operand(argv[1]);
    int next = 2;
    // Strictly left to right, without precedence: "&~" with 0xF0 and 0x3C gives 0x30, then inverts
    // it to 4294967247. The 32-bit type keeps '~' from setting higher bits where unsigned long is
    // wider.
    for (char const* p = ops; *p; ++p) {
        switch (*p) {
        case '&': value &= operand(argv[next++]); break;
        case '|': value |= operand(argv[next++]); break;
        case '^': value ^= operand(argv[next++]); break;
        case '~': value = ~value; break;
        default: break;
        }
    }
    r.set_result(static_cast<unsigned long>(value));
    return true;
}

bool var_asp::var_system_handler(request& r, int, char const**) {
    r.set_result("posix", ESCAPED);
    return true;
}

// The first argument picks the string function. A name not listed here, or no argument, sets no
// result yet still returns true.
bool var_asp::var_lib_handler(request& r, int argc, char const** argv) {
    std::string function = argc > 0 ? argv[0] : "";
    if (function == "strncmp") {
        if (argc > 3) {
            long count = decimal(argv[3]);
            // A count of 0 or less compares nothing and gives 0; a negative one cast directly
            // would become a huge length. Pages can rely only on the sign of the answer, as the C
            // library does not fix its size.
            int order = std::strncmp(argv[1], argv[2], count > 0 ? static_cast<size_t>(count) : 0);
            r.set_result(std::to_string(order), ESCAPED);
        } else {
            r.set_result(BAG_ARGS, ESCAPED);
        }
    } else if (function == "strstr") {
        if (argc > 2)
            r.set_result(std::strstr(argv[1], argv[2]) ? "1" : "0", ESCAPED);
        else
            r.set_result(BAG_ARGS, ESCAPED);
    } else if (function == "tolower") {
        if (argc > 1) {
            std::string text = argv[1];
            for (char& c : text)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            r.set_result(text, ESCAPED);
        } else {
            r.set_result(BAG_ARGS, ESCAPED);
        }
    }
    return true;
}

bool var_asp::var_delim_handler(request& r, int argc, char const** argv) {
    if (argc > 0)
        r.set_result(argv[0], ESCAPED);
    return true;
}

// ---------------------------------------------------------------- varInclude

bool var_asp::var_include_handler(request& r, int argc, char const** argv) {
    // A missing or empty name, or a record no longer valid, includes nothing and does not count as
    // a failure.
    if (argc < 1 || !argv[0][0] || !websValid(r.record))
        return true;
    char const* dir = websGetDefaultDir();
    std::string root = dir ? dir : "";
    std::string name = argv[0];
    // A name starting with "/" counts from the root, any other from the directory of the current
    // page: "../inc/menu.asp" in "/status/" becomes "/status/../inc/menu.asp".
    std::string url = name[0] == '/' ? name : currentDirectory(root) + name;
    std::string canonical;
    // The URL is made canonical before the root is put in front, so ".." is resolved within the
    // URL and cannot remove parts of the root. A path that climbs too far is reported as EACCES
    // without trying to open it.
    if (!canonicalPath(url, canonical))
        return includeFailed(r, root + url, EACCES);
    std::string file = root + canonical;
    if (websPageOpen(r.record, file.c_str(), name.c_str(), O_RDONLY, INCLUDE_OPEN_PERMISSIONS) < 0)
        return includeFailed(r, file, errno);
    r.out.flush();  // what this call wrote so far comes before the page
    // websAspRequest gets a writable, zero-terminated copy of the path, which lives until the
    // included page has been evaluated.
    std::vector<char> local(file.begin(), file.end());
    local.push_back('\0');
    return websAspRequest(r.record, local.data()) == 0;
}

}  // namespace lum::web
