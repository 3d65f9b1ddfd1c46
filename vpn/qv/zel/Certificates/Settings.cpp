/*
 * Turns a store's settings into lines of text and back. Writing and reading share one set of key
 * strings, so the reader recognises what the writer produced. Reading goes line by line, tries the
 * line against the keys in turn and changes only the field whose key matches; a field without a
 * line keeps the default of a fresh StoreSettings.
 */
#include "qv/zel/Certificates/Settings.h"

#include <cstdlib>
#include <cstring>

#include "qv/zel/read_line.h"

namespace qv::zel::Certificates {

namespace {

constexpr char const* key_uri = "scepServerURI";
constexpr char const* key_fingerprint_type = "scepServerFingerprintType";
constexpr char const* key_fingerprint = "scepServerFingerprint";
constexpr char const* key_ra = "scepDoRAVerification";
constexpr char const* key_alt_name = "scepAltName";
constexpr char const* key_renew_days = "renewDaysBeforeExpiry";
constexpr char const* key_debug = "debug";

// The value when the line is the key, a blank and at least... the rest.
bool value_of(std::string const& line, char const* key, std::string& value) {
    std::size_t const n = std::strlen(key);
    // The blank after the key is tested as well, because one key can begin another:
    // "scepServerFingerprintType 1" starts with "scepServerFingerprint", but the next character is
    // 'T', so the line is not taken for the fingerprint.
    if (line.size() <= n || line.compare(0, n, key) != 0 || line[n] != ' ')
        return false;
    value = line.substr(n + 1);
    return true;
}

// Text without leading digits gives 0, so an empty flag reads as false.
unsigned long number(std::string const& text) { return std::strtoul(text.c_str(), nullptr, 10); }

}  // namespace

std::string FormatSettings(StoreSettings const& s) {
    std::string text;
    auto line = [&text](char const* key, std::string const& value) {
        text += key;
        text += ' ';
        text += value;
        text += '\n';
    };
    line(key_uri, s.uri);
    line(key_fingerprint_type, std::to_string(static_cast<int>(s.fingerprint_type)));
    line(key_fingerprint, s.fingerprint);
    line(key_ra, s.ra_verification ? "1" : "0");
    line(key_alt_name, s.alternate_name);
    line(key_renew_days, std::to_string(s.renew_days));
    line(key_debug, s.debug ? "1" : "0");
    return text;
}

void ReadSettingsLine(std::string const& line, StoreSettings& s) {
    std::string value;
    if (value_of(line, key_uri, value))
        s.uri = value;
    if (value_of(line, key_fingerprint_type, value)) {
        unsigned long const n = number(value);
        scep::FingerprintType type;
        // The range is tested before the cast, so that a huge number cannot wrap to a small int
        // and pass for a type.
        if (n <= 2 && scep::ConvertFingerprintType(static_cast<int>(n), type))
            s.fingerprint_type = type;
    }
    if (value_of(line, key_fingerprint, value))
        s.fingerprint = value;
    if (value_of(line, key_ra, value))
        s.ra_verification = number(value) != 0;
    if (value_of(line, key_alt_name, value))
        s.alternate_name = value;
    if (value_of(line, key_renew_days, value))
        s.renew_days = static_cast<unsigned int>(number(value));
    if (value_of(line, key_debug, value))
        s.debug = number(value) != 0;
}

StoreSettings ReadSettings(std::string text) {
    StoreSettings s;
    for (std::string line; read_line(text, line);)
        ReadSettingsLine(line, s);
    return s;
}

}  // namespace qv::zel::Certificates
