// The subjectAltName of a requested certificate.
#pragma once

#include <string>

namespace qv::zel::scep {

enum class AlternateNameType {
    None = 0,
    IPAddress = 1,
    DNSName = 2,
};

bool ValidateAlternateNameType(int value);
bool ConvertAlternateNameType(int value, AlternateNameType& type);

// Empty for type 0 or an empty value, else
// "subjectAltName=critical,IP:<value>" or "...,DNS:<value>".
std::string BuildAlternateNameString(AlternateNameType type, std::string const& value);

// The distinguished-name lines of a request: "C=..", "ST=..", "L=..",
// "O=..", "OU=.." for the values given, then always "CN=..", each with a
// line feed.
std::string BuildSubject(std::string const& c, std::string const& st, std::string const& l,
                         std::string const& o, std::string const& ou, std::string const& cn);

}  // namespace qv::zel::scep
