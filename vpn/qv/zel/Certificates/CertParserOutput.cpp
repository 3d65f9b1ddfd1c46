/*
 * Turns the text that cert-parser leaves behind into a CertParserOutput. CompleteLines cuts the
 * text into lines, and ReadCertParserOutput then reads them by position, checking the status
 * before the count and the count before it touches out.
 */
#include "qv/zel/Certificates/CertParserOutput.h"

#include <cstdlib>

#include "qv/zel/read_line.h"

namespace qv::zel::Certificates {

namespace {

constexpr std::size_t least_lines = 5;
enum line_number { status, ca_only, issuer, subject, name, not_before, not_after };

}  // namespace

std::vector<std::string> CompleteLines(std::string text) {
    std::vector<std::string> lines;
    for (std::string line; read_line(text, line);)
        lines.push_back(line);
    return lines;
}

CertParserResult ReadCertParserOutput(std::vector<std::string> const& lines,
                                      CertParserOutput& out) {
    if (lines.empty())
        return CertParserResult::TooShort;
    // The status comes before the length check, so a tool that fails and writes only "0" counts as
    // Invalid, while "1" and one more line count as TooShort.
    if (std::strtoul(lines[status].c_str(), nullptr, 10) != 1)
        return CertParserResult::Invalid;
    if (lines.size() < least_lines)
        return CertParserResult::TooShort;
    out.ca_only = std::strtoul(lines[ca_only].c_str(), nullptr, 10) != 0;
    out.issuer = lines[issuer];
    out.subject = lines[subject];
    out.name = lines[name];
    // Five lines are enough; a missing date leaves its field as the caller had it.
    if (lines.size() > not_before)
        out.not_before = static_cast<std::time_t>(std::strtoll(lines[not_before].c_str(), nullptr, 10));
    if (lines.size() > not_after)
        out.not_after = static_cast<std::time_t>(std::strtoll(lines[not_after].c_str(), nullptr, 10));
    return CertParserResult::Ok;
}

}  // namespace qv::zel::Certificates
