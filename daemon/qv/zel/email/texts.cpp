#include "qv/zel/email/texts.h"

#include <algorithm>
#include <cstring>

#include "lum/os/shell_quote.h"

namespace qv::zel::email {

namespace {

// Not in a plain address: white space, control characters, and the
// specials of an address list (msmtp splits its recipient words at them).
bool foreign(char c) {
    auto const u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || std::strchr(" ()<>[]:;,\"\\", c) != nullptr;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// What msmtp reads as it stands: it trims blanks at both ends and takes
// one pair of double quotes around the whole argument as quoting.
bool bare_argument(std::string_view v) {
    return !v.empty() && !blank(v.front()) && !blank(v.back()) && v.front() != '"' &&
           v.back() != '"';
}

}  // namespace

bool plain_address(std::string_view text) {
    std::size_t const at = text.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size())
        return false;
    if (text.find('@', at + 1) != std::string_view::npos)
        return false;
    return std::none_of(text.begin(), text.end(), foreign);
}

bool single_line(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string msmtp_argument(std::string_view value) {
    if (bare_argument(value))
        return std::string(value);
    // msmtp drops the outer quotes and keeps everything between them
    return "\"" + std::string(value) + "\"";
}

std::string msmtprc_text(smtp_settings const& s) {
    if (!single_line(s.host) || (s.auth && (!single_line(s.user) || !single_line(s.password))))
        return {};
    std::string text = "defaults\naccount default\n";
    text += "host " + msmtp_argument(s.host) + "\n";
    text += "port " + std::to_string(s.port) + "\n";
    if (s.auth) {
        text += "auth plain\n";
        text += "user " + msmtp_argument(s.user) + "\n";
        text += "password " + msmtp_argument(s.password) + "\n";
    }
    return text;
}

std::string header_value(std::string_view text) {
    std::string out(text);
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return out;
}

std::string message_text(message const& m) {
    std::string text;
    if (!m.date.empty())
        text += "Date: " + header_value(m.date) + "\n";
    text += "From: " + header_value(m.host_name) + " <" + header_value(m.from) + ">\n";
    text += "To: " + header_value(m.label) + " <" + header_value(m.address) + ">\n";
    text += "Subject: " + header_value(m.subject) + "\n";
    text += "\n" + m.body + "\n";
    return text;
}

std::string script_text(std::string_view address, std::string_view message_path,
                        std::string_view script_path) {
    std::string const mail = lum::os::shell_quote(message_path);
    return "#!/bin/sh\n"
           "msmtp --read-envelope-from --syslog -- " + lum::os::shell_quote(address) + " < " + mail + "\n"
           "rm -f " + mail + "\n"
           "rm -f " + lum::os::shell_quote(script_path) + "\n";
}

}  // namespace qv::zel::email
