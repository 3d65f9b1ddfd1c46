/*
 * Makes, moves, finds and wipes attribute pairs, and reads them from a line of text. userparse
 * walks the line with line_reader, looks each name up in the dictionary, lets paircreate set up
 * the pair and fills strvalue or lvalue by the attribute's type. The type alone tells which of the
 * two counts, so a reader of pairs must test it first.
 */
#include "qv/zel/radius/pairs.h"

#include <openssl/crypto.h>

#include <cstdio>

#include "qv/zel/radius/address.h"

namespace qv::zel::radius {

value_pair paircreate(dictionary const& dict, std::uint32_t attribute) {
    value_pair p;
    p.attribute = attribute;
    if (auto const* a = dict.dict_attrget(attribute)) {
        p.name = a->name;
        p.type = a->type;
        p.has_tag = a->has_tag;
        p.encrypt = a->encrypt;
    } else {
        // The longest text, "Attr-" with ten digits and the end byte, needs 16 bytes.
        char name[pair_name_limit + 1];
        std::snprintf(name, sizeof name, "Attr-%u", attribute);
        p.name = name;
    }
    return p;
}

// Both lists keep their pairs in order. They must be two different lists, since one is appended to
// while the other is walked and then replaced.
void pairmove2(pair_list& to, pair_list& from, std::uint32_t attribute) {
    pair_list keep;
    for (auto& p : from)
        (p.attribute == attribute ? to : keep).push_back(std::move(p));
    from = std::move(keep);
}

value_pair const* pairfind(pair_list const& list, std::uint32_t attribute) {
    for (auto const& p : list)
        if (p.attribute == attribute)
            return &p;
    return nullptr;
}

void pairfree(pair_list& list) {
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about
    // to be freed.
    for (auto& p : list)
        OPENSSL_cleanse(p.strvalue.data(), p.strvalue.size());
    list.clear();
}

namespace {

// The first match wins, so the one-character forms must stay behind the longer ones: with "="
// tried before "=~", the "~" would be left over as the start of the value.
constexpr std::string_view operators[] = {":=", "!=", "<=", ">=", "+=", "-=", "=~",
                                          "!~", "=*", "!*", "==", "=",  "<",  ">"};

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':' || c == '/';
}

// A cursor over text it does not own, so the text must outlive it. peek has no bounds check: call
// it only after end() has answered false.
class line_reader {
public:
    explicit line_reader(std::string_view t) : t_(t) {}
    void skip() {
        while (i_ < t_.size() && blank(t_[i_]))
            ++i_;
    }
    // Also moves past blanks, so after false the cursor stands on the next character that matters.
    bool end() {
        skip();
        return i_ >= t_.size();
    }
    char peek() const { return t_[i_]; }
    void take(std::size_t n) { i_ += n; }
    std::string_view rest() const { return t_.substr(i_); }
    std::string_view word() {
        std::size_t s = i_;
        while (i_ < t_.size() && word_char(t_[i_]))
            ++i_;
        return t_.substr(s, i_ - s);
    }
    // A quoted text ("..." with \" and \\), or a bare word.
    bool value(std::string& out) {
        out.clear();
        if (i_ < t_.size() && t_[i_] == '"') {
            for (++i_; i_ < t_.size(); ++i_) {
                char c = t_[i_];
                // The character after a backslash is taken as it is, so an escaped quote does not
                // close the text. A backslash at the very end stands for itself, and the text
                // counts as unclosed.
                if (c == '\\' && i_ + 1 < t_.size())
                    c = t_[++i_];
                else if (c == '"') {
                    ++i_;
                    return true;
                }
                out.push_back(c);
            }
            return false;
        }
        // A bare value must not be empty, while "" in quotes is a valid empty one.
        out = std::string(word());
        return !out.empty();
    }

private:
    std::string_view t_;
    std::size_t i_ = 0;
};

std::string unexpected(char c) {
    char m[80];
    // Without the cast a byte such as 0xe4 would print as 0xffffffe4 where char is signed.
    std::snprintf(m, sizeof m, "Unexpected character '%c' (0x%02x)", (c >= 32 && c < 127) ? c : '?',
                  static_cast<unsigned char>(c));
    return m;
}

}  // namespace

// On false, out keeps the pairs read before the bad item.
bool userparse(dictionary const& dict, std::string_view text, pair_list& out, std::string& error) {
    line_reader r(text);
    while (!r.end()) {
        std::string const name(r.word());
        if (name.empty()) {
            error = unexpected(r.peek());
            return false;
        }
        auto const* a = dict.dict_attrfind(name);
        if (!a) {
            error = "Unknown attribute \"" + name + "\"";
            return false;
        }
        if (r.end()) {
            error = "Got end of line while still parsing last attribute";
            return false;
        }
        bool found = false;
        // An operator must be present, but which one it was is not stored in the pair.
        for (auto op : operators)
            if (r.rest().substr(0, op.size()) == op) {
                r.take(op.size());
                found = true;
                break;
            }
        if (!found) {
            error = unexpected(r.peek());
            return false;
        }
        std::string v;
        if (r.end() || !r.value(v)) {
            error = "Got end of line while still parsing last attribute";
            return false;
        }
        value_pair p = paircreate(dict, a->number);
        switch (a->type) {
            case value_type::string:
                p.strvalue = v.substr(0, value_limit);
                break;
            case value_type::integer:
            case value_type::date: {
                std::uint32_t n = 0;
                // Value names are tried before numbers, so a name made of digits takes precedence
                // over its numeric reading.
                if (auto const* named = dict.dict_valfind(v, a->name))
                    n = named->number;
                else if (!dict_number(v, n)) {
                    error = "Unknown value \"" + v + "\" for attribute " + a->name;
                    return false;
                }
                p.lvalue = n;
                break;
            }
            case value_type::ipaddr:
                p.lvalue = get_ipaddr(v.c_str());
                break;
        }
        out.push_back(std::move(p));
        // A comma may also end the line: it is consumed and the loop then finds nothing more.
        if (!r.end()) {
            if (r.peek() != ',') {
                error = unexpected(r.peek());
                return false;
            }
            r.take(1);
        }
    }
    return true;
}

}  // namespace qv::zel::radius
