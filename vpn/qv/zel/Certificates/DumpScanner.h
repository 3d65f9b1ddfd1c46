// The facts a certificate store reads from a certificate's text dump, as
// "openssl x509 -noout -text" prints it, line by line.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace qv::zel::Certificates {

class DumpScanner {
public:
    // One line, without its end.
    void Line(std::string const& line);
    // Subject, issuer, common name and both dates make 5 hits; 4 are enough.
    bool Enough() const { return hits >= enough_hits; }

    static constexpr int enough_hits = 4;

    int hits = 0;
    std::string subject, issuer, name;
    std::time_t not_before = 0, not_after = 0;
};

// The fields of a distinguished name as the dump prints it ("C = GB, O =
// "Test, Ltd", CN = unit-1", or the older "C=GB, O=Test, CN=x"): split at
// the separators (',' and '+') outside double quotes, each trimmed.
std::vector<std::string> SubjectFields(std::string const& subject);
// The value of the field "CN=" or "CN = ", unquoted; empty when none.
std::string CommonName(std::string const& subject);
// A field's key=value form with its value unquoted: "O = \"Test, Ltd\""
// gives "O=Test, Ltd".
std::string PlainField(std::string const& field);
// A date as the dump prints it ("Dec 27 06:29:13 2026 GMT") in seconds
// since the epoch; false when it is not one.
bool ParseDumpDate(std::string const& text, std::time_t& when);

}  // namespace qv::zel::Certificates
