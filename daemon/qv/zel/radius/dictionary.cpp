/*
 * Loads a dictionary text into three lists and answers lookups from them. A load empties the
 * lists, then goes through the text line by line; the first word picks the handler, and an
 * $INCLUDE line reads another file by recursion into the same lists. The first error stops the
 * whole load: fail logs and keeps the message, false travels back up through the nested files, and
 * load empties the lists again. A vendor must be declared before an attribute names it in its
 * options. Duplicates are kept, and the earliest entry wins a lookup. Pointers from lookups last
 * only until the next load or dict_free.
 */
#include "qv/zel/radius/dictionary.h"

#include <sys/stat.h>
#include <cstdio>
#include <fstream>

#include "qv/zel/radius/log.h"

namespace qv::zel::radius {

namespace {

constexpr char program_name[] = "radauth";

// Numbers some old dictionaries give that this client knows under others.
struct renumbering {
    std::uint32_t from, to;
};
// No target is itself a source, so the table's order does not matter. An entry that broke this
// could be mapped twice in the one pass attribute_line makes.
constexpr renumbering renumbered[] = {{1036, 500}, {1038, 502}, {1039, 503}, {221, 1031}};

// The words are views into the line and must not outlive its text. A carriage return counts as a
// blank, so files with CRLF line ends read the same. No word is ever empty, which lets callers
// look at a word's first character unchecked.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::string text(std::string_view v) {
    return std::string(v);
}

// format takes the line number and the path
std::string line_message(char const* format, int line, std::string const& path) {
    // A message longer than 511 characters is cut, so a very long path loses its end.
    char out[512];
    std::snprintf(out, sizeof out, format, line, path.c_str());
    return out;
}

// format takes the item, the line number and the path
std::string item_message(char const* format, std::string_view item, int line,
                         std::string const& path) {
    char out[512];
    // The item is copied because %s needs a terminator, which a view into the line does not have.
    std::snprintf(out, sizeof out, format, text(item).c_str(), line, path.c_str());
    return out;
}

bool type_named(std::string_view name, value_type& out) {
    static constexpr std::pair<std::string_view, value_type> types[] = {
        {"string", value_type::string},
        {"integer", value_type::integer},
        {"ipaddr", value_type::ipaddr},
        {"date", value_type::date}};
    for (auto const& [n, t] : types)
        if (n == name) {
            out = t;
            return true;
        }
    return false;
}

}  // namespace

// The prefix picks the base: "16" is 16, "020" is also 16, "0x10" again 16. A lone "0" stays
// decimal, "08" fails because 8 is no octal digit, and "0x" fails because it is taken as octal
// with the digit x. Signs and blanks are refused, and out is written only on success.
bool dict_number(std::string_view t, std::uint32_t& out) {
    if (t.empty())
        return false;
    int base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    } else if (t.size() > 1 && t[0] == '0') {
        base = 8;
        t.remove_prefix(1);
    }
    std::uint64_t v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        if (d >= base)
            return false;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Checked after each digit, so v is at most 32 bits wide before the next multiplication
        // and the 64-bit sum cannot wrap.
        if (v > 0xFFFFFFFFu)
            return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

// Returns false in all cases, so that a caller can log, keep the reason and give up in one return
// statement.
bool dictionary::fail(std::string message) {
    radlog(log_error, "%s", message.c_str());
    error_ = std::move(message);
    return false;
}

// Runs one whole load through the given reader. A failed load leaves no half-read lists behind,
// and the file count starts again at 0 each time.
template <typename Load>
bool dictionary::load(Load read) {
    dict_free();
    files_read_ = 0;
    if (read())
        return true;
    // dict_free clears error_ as well, so the reason is carried across the call.
    std::string reason = error_;
    dict_free();
    error_ = std::move(reason);
    return false;
}

bool dictionary::dict_init(std::string const& dir, std::string const& file) {
    std::string const path = !file.empty() && file[0] == '/' ? file : dir + "/" + file;
    return load([&] { return read_file(path, 0); });
}

// The text itself does not count towards file_limit, but the files it includes do. The path is
// used in messages and gives the folder for relative includes.
bool dictionary::dict_load_text(std::string_view text, std::string const& path) {
    return load([&] { return parse_text(text, path, 0); });
}

void dictionary::dict_free() {
    attributes_.clear();
    values_.clear();
    vendors_.clear();
    error_.clear();
}

bool dictionary::read_file(std::string const& path, int depth) {
    // The main file has depth 0, so depth 8 is still read and depth 9 fails.
    if (depth > include_depth_limit)
        return fail("dict_init: $INCLUDE nested too deeply at " + path);
    // Counts each reading, not each distinct file: one included twice counts twice.
    if (++files_read_ > file_limit)
        return fail("dict_init: too many files included at " + path);
    struct stat st;
    // Checked before the open, because opening a pipe could block and reading a device might never
    // end.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail("dict_init: Couldn't open dictionary: " + path);
    if (static_cast<std::size_t>(st.st_size) > file_size_limit)
        return fail("dict_init: dictionary too large: " + path);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail("dict_init: Couldn't open dictionary: " + path);
    // Asks for one byte more than stat reported and then keeps what gcount says arrived. A file
    // that changed size in between is therefore taken as far as it was read, and never beyond this
    // buffer.
    std::string all(static_cast<std::size_t>(st.st_size) + 1, '\0');
    in.read(all.data(), static_cast<std::streamsize>(all.size()));
    all.resize(static_cast<std::size_t>(in.gcount()));
    return parse_text(all, path, depth);
}

bool dictionary::parse_text(std::string_view content, std::string const& path, int depth) {
    int line_number = 0;
    std::size_t pos = 0;
    while (pos <= content.size()) {
        std::size_t end = content.find('\n', pos);
        if (end == std::string_view::npos)
            end = content.size();
        std::string_view line = content.substr(pos, end - pos);
        pos = end + 1;
        ++line_number;
        if (line.find('\0') != std::string_view::npos)
            return fail(
                line_message("dict_init: Invalid entry on line %d of %s", line_number, path));
        auto words = split_words(line);
        // "#" starts a comment only at the first word. Later in a line it is an ordinary word, and
        // as the fifth word of an attribute line it would be read as an option and fail the load.
        if (words.empty() || words[0][0] == '#')
            continue;
        std::string_view const key = words[0];
        bool ok = true;
        if (key == "ATTRIBUTE")
            ok = attribute_line(words, false, line_number, path);
        else if (key == "ATTRIB_NMC")
            ok = attribute_line(words, true, line_number, path);
        else if (key == "VALUE")
            ok = value_line(words, line_number, path);
        else if (key == "VENDOR")
            ok = vendor_line(words, line_number, path);
        else if (key == "$INCLUDE") {
            if (words.size() < 2)
                return fail(line_message("dict_init: Invalid $INCLUDE on line %d of %s",
                                         line_number, path));
            std::string name = text(words[1]);
            // A relative name is looked up beside the including file, not in the working
            // directory: "extra" named in /etc/dictionary becomes /etc/extra. A path without a
            // slash gives "./extra".
            if (name[0] != '/') {
                std::size_t slash = path.rfind('/');
                name = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
                       "/" + name;
            }
            ok = read_file(name, depth + 1);
        }
        // other keywords belong to richer formats: passed over
        if (!ok)
            return false;
        if (end == content.size())
            break;
    }
    return true;
}

bool dictionary::attribute_line(std::vector<std::string_view> const& words, bool usr, int line,
                                std::string const& path) {
    // The words are the keyword, name, number, type and an optional list of options; words after
    // the fifth are ignored.
    if (words.size() < 4) {
        char out[512];
        std::snprintf(out, sizeof out, "%s: Invalid attribute on line %d of %s\n", program_name,
                      line, path.c_str());
        return fail(out);
    }
    if (words[1].size() > name_limit)
        return fail(line_message("dict_init: Invalid name length on line %d of %s", line, path));
    dict_attr a;
    a.name = text(words[1]);
    if (!dict_number(words[2], a.number)) {
        char out[512];
        std::snprintf(out, sizeof out, "%s: Invalid attribute on line %d of %s\n", program_name,
                      line, path.c_str());
        return fail(out);
    }
    // Must come before the vendor is merged in below, since the table holds bare numbers. Both
    // keywords go through it, so 221 becomes 1031 on an ATTRIB_NMC line too.
    for (auto const& r : renumbered)
        if (a.number == r.from)
            a.number = r.to;
    if (!type_named(words[3], a.type))
        return fail(line_message("dict_init: Invalid type on line %d of %s", line, path));

    std::uint32_t vendor = 0;
    if (usr) {
        // The vendor is added once, so that it can be found by name and number even when no VENDOR
        // line gave it. The attribute gets usr_vendor whatever number a VENDOR line gave for
        // "USR".
        if (!vendor_named("USR"))
            vendors_.push_back({"USR", usr_vendor});
        vendor = usr_vendor;
    }
    if (words.size() > 4) {
        // Options are separated by commas without blanks. "has_tag,encrypt=1" gives "has_tag" and
        // then "encrypt=1". A trailing comma does no harm, but an empty piece between two commas
        // is taken for a vendor name and fails.
        std::string_view options = words[4];
        while (!options.empty()) {
            std::size_t comma = options.find(',');
            std::string_view o = options.substr(0, comma);
            options =
                comma == std::string_view::npos ? std::string_view{} : options.substr(comma + 1);
            std::uint32_t n = 0;
            if (o == "has_tag" || o == "has_tag=1") {
                a.has_tag = true;
            } else if (o.rfind("len+=", 0) == 0 || o.rfind("len-=", 0) == 0) {
                if (!dict_number(o.substr(5), n) || n > 253)
                    return fail(line_message("dict_init: Invalid attribute length on line %d of %s",
                                             line, path));
                // The fourth character holds the sign: "len+=4" gives 4 and "len-=4" gives -4.
                a.length_adjust = o[3] == '+' ? static_cast<int>(n) : -static_cast<int>(n);
            } else if (o.rfind("encrypt=", 0) == 0) {
                if (!dict_number(o.substr(8), n) || n > 255)
                    return fail(item_message("dict_init: invalid option %s on line %d of %s", o,
                                             line, path));
                a.encrypt = static_cast<int>(n);
            } else {
                // What is left must be a vendor, written "vendor=NAME" or just "NAME". Another
                // word with "=" in it is reported as an invalid option, the rest as an unknown
                // vendor.
                std::string_view name = o.rfind("vendor=", 0) == 0 ? o.substr(7) : o;
                auto const* v = vendor_named(name);
                if (!v) {
                    if (o.find('=') != std::string_view::npos && o.rfind("vendor=", 0) != 0)
                        return fail(item_message("dict_init: invalid option %s on line %d of %s", o,
                                                 line, path));
                    return fail(item_message("dict_init: unknown vendor %s on line %d of %s", name,
                                             line, path));
                }
                // The last vendor named wins, also over the one ATTRIB_NMC set above.
                vendor = v->number;
            }
        }
    }
    // Vendor and number share 32 bits, so each must fit in 16 or they would run into each other.
    // Attribute 5 of vendor 429 (0x1AD) is stored as 0x01AD0005. Without a vendor the number stays
    // as it is, with no 16-bit check.
    if (vendor) {
        if (a.number > 0xFFFF || vendor > 0xFFFF)
            return fail(
                line_message("dict_init: Invalid attribute length on line %d of %s", line, path));
        a.number |= vendor << vendor_shift;
    }
    attributes_.push_back(std::move(a));
    return true;
}

bool dictionary::value_line(std::vector<std::string_view> const& words, int line,
                            std::string const& path) {
    // The words after the keyword are attribute, value name and number. The attribute is kept as a
    // name and not checked against the list, so values may come before their attribute, and a
    // misspelt one loads but is not found under the right name.
    dict_value v;
    if (words.size() < 4 || !dict_number(words[3], v.number))
        return fail(line_message("dict_init: Invalid value entry on line %d of %s", line, path));
    if (words[1].size() > name_limit || words[2].size() > name_limit)
        return fail(line_message("dict_init: Invalid name length on line %d of %s", line, path));
    v.attribute = text(words[1]);
    v.name = text(words[2]);
    values_.push_back(std::move(v));
    return true;
}

bool dictionary::vendor_line(std::vector<std::string_view> const& words, int line,
                             std::string const& path) {
    vendor_entry v;
    // 0 is refused because attribute_line uses it to mean that there is no vendor.
    if (words.size() < 3 || !dict_number(words[2], v.number) || v.number == 0)
        return fail(line_message("dict_init: Invalid vendor entry on line %d of %s", line, path));
    if (words[1].size() > name_limit)
        return fail(line_message("dict_init: Invalid name length on line %d of %s", line, path));
    v.name = text(words[1]);
    vendors_.push_back(std::move(v));
    return true;
}

namespace {

// The first entry of the list that `match` takes, or null.
template <typename T, typename F>
T const* first(std::vector<T> const& list, F match) {
    for (auto const& entry : list)
        if (match(entry))
            return &entry;
    return nullptr;
}

}  // namespace

dict_attr const* dictionary::dict_attrfind(std::string_view name) const {
    return first(attributes_, [&](dict_attr const& a) { return a.name == name; });
}

// For a vendor's attribute the number must include the vendor in its upper half, as attribute_line
// stored it.
dict_attr const* dictionary::dict_attrget(std::uint32_t number) const {
    return first(attributes_, [&](dict_attr const& a) { return a.number == number; });
}

dict_value const* dictionary::dict_valfind(std::string_view value_name,
                                           std::string_view attribute) const {
    return first(values_, [&](dict_value const& v) {
        return v.name == value_name && v.attribute == attribute;
    });
}

// The number alone is not enough, since different attributes use the same small numbers for their
// values; the attribute's name must match exactly, including case.
dict_value const* dictionary::dict_valget(std::uint32_t number, std::string_view attribute) const {
    return first(values_, [&](dict_value const& v) {
        return v.number == number && v.attribute == attribute;
    });
}

vendor_entry const* dictionary::dict_vendor(std::uint32_t number) const {
    return first(vendors_, [&](vendor_entry const& v) { return v.number == number; });
}

vendor_entry const* dictionary::vendor_named(std::string_view name) const {
    return first(vendors_, [&](vendor_entry const& v) { return v.name == name; });
}

}  // namespace qv::zel::radius
