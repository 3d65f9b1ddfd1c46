/*
 * Checks a number before it becomes an alternate-name type, and formats that type and the
 * subject's parts as text for a certificate request.
 */
#include "qv/zel/scep/AlternateNameType.h"

namespace qv::zel::scep {

bool ValidateAlternateNameType(int value) { return value >= 0 && value <= 2; }

bool ConvertAlternateNameType(int value, AlternateNameType& type) {
    // On failure `type` keeps its earlier value; 3, for example, is refused.
    if (!ValidateAlternateNameType(value))
        return false;
    type = static_cast<AlternateNameType>(value);
    return true;
}

std::string BuildAlternateNameString(AlternateNameType type, std::string const& value) {
    if (value.empty())
        return {};
    switch (type) {
    case AlternateNameType::IPAddress: return "subjectAltName=critical,IP:" + value;
    case AlternateNameType::DNSName: return "subjectAltName=critical,DNS:" + value;
    case AlternateNameType::None: break;
    }
    return {};
}

std::string BuildSubject(std::string const& c, std::string const& st, std::string const& l,
                         std::string const& o, std::string const& ou, std::string const& cn) {
    std::string lines;
    // The array's order is the order of the lines, and empty parts leave none: C "DE" and CN "gw"
    // alone give "C=DE" and then "CN=gw".
    std::pair<char const*, std::string const*> const optional[] = {
        {"C", &c}, {"ST", &st}, {"L", &l}, {"O", &o}, {"OU", &ou}};
    for (auto const& [key, value] : optional)
        if (!value->empty())
            lines += std::string(key) + "=" + *value + "\n";
    return lines + "CN=" + cn + "\n";
}

}  // namespace qv::zel::scep
