/*
 * Picks certificate facts out of a text dump one line at a time. Line looks for the four tags,
 * stores what follows them and counts hits, and Enough judges the count at the end. Subjects are
 * split by SubjectFields while quotes and escapes are still in place; PlainField takes those off
 * afterwards, field by field.
 */
#include "qv/zel/Certificates/DumpScanner.h"

#include <cstring>

namespace qv::zel::Certificates {

namespace {

constexpr char const* subject_tag = "Subject: ";
constexpr char const* issuer_tag = "Issuer: ";
constexpr char const* not_before_tag = "Not Before: ";
constexpr char const* not_after_tag = "Not After : ";
constexpr char const* date_format = "%b %d %H:%M:%S %Y GMT";

// The text after tag in line, when line holds it.
bool after(std::string const& line, char const* tag, std::string& rest) {
    auto const at = line.find(tag);
    if (at == std::string::npos)
        return false;
    rest = line.substr(at + std::strlen(tag));
    return true;
}

std::string trim(std::string const& text) {
    auto const first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The value with its double quotes and backslash escapes taken off.
std::string unquote(std::string const& value) {
    std::string plain;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char const c = value[i];
        if (c == '"')
            continue;
        if (c == '\\' && i + 1 < value.size())
            plain += value[++i];
        else
            plain += c;
    }
    return plain;
}

}  // namespace

std::vector<std::string> SubjectFields(std::string const& subject) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < subject.size(); ++i) {
        char const c = subject[i];
        // An escaped character is copied together with its backslash, so "\," does not split the
        // field and an escaped quote does not open a quoted part.
        if (c == '\\' && i + 1 < subject.size()) {
            field += c;
            field += subject[++i];
        } else if (c == '"') {
            quoted = !quoted;
            field += c;
        } else if (!quoted && (c == ',' || c == '+')) {
            fields.push_back(trim(field));
            field.clear();
        } else {
            field += c;
        }
    }
    // A blank subject gives no fields, but a separator at the end gives an empty last one: "A=1,"
    // yields "A=1" and "".
    if (!trim(field).empty() || !fields.empty())
        fields.push_back(trim(field));
    return fields;
}

std::string PlainField(std::string const& field) {
    auto const equals = field.find('=');
    if (equals == std::string::npos)
        return unquote(field);
    // Splits at the first '=', so the value may hold more of them. Trimming before unquoting keeps
    // blanks inside the quotes.
    return trim(field.substr(0, equals)) + "=" + unquote(trim(field.substr(equals + 1)));
}

std::string CommonName(std::string const& subject) {
    for (auto const& field : SubjectFields(subject)) {
        std::string const plain = PlainField(field);
        if (plain.compare(0, 3, "CN=") == 0)
            return plain.substr(3);
    }
    return {};
}

bool ParseDumpDate(std::string const& text, std::time_t& when) {
    std::tm tm{};
    char const* end = ::strptime(text.c_str(), date_format, &tm);
    if (!end)
        return false;
    // timegm reads the fields as UTC, as the GMT in the format demands; mktime would shift them by
    // the local zone.
    when = ::timegm(&tm);
    return true;
}

// "Subject: C = GB, CN = unit-1" scores two hits. Without a common name the subject, issuer and
// both dates still reach four. A date that does not parse scores nothing and keeps its old value.
void DumpScanner::Line(std::string const& line) {
    std::string rest;
    if (after(line, subject_tag, rest)) {
        subject = rest;
        ++hits;
        std::string const cn = CommonName(rest);
        if (!cn.empty()) {
            name = cn;
            ++hits;
        }
    }
    if (after(line, issuer_tag, rest)) {
        issuer = rest;
        ++hits;
    }
    if (after(line, not_before_tag, rest) && ParseDumpDate(rest, not_before))
        ++hits;
    if (after(line, not_after_tag, rest) && ParseDumpDate(rest, not_after))
        ++hits;
}

}  // namespace qv::zel::Certificates
