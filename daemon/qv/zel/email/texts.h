// The texts the e-mail service writes: msmtp's configuration file, the
// message and the script that sends it.  Settings and event texts reach
// a shell, a configuration file and mail headers here, so each goes in
// only in a form that cannot become another word, directive or header.
#pragma once

#include <string>
#include <string_view>

namespace qv::zel::email {

// A plain addr-spec: a local part, one '@' and a domain, with no white
// space, no control character and none of ( ) < > [ ] : ; , " \ (msmtp
// would read more than one recipient into such a word).
bool plain_address(std::string_view text);
// No CR, LF or NUL: one line of a file or a header.
bool single_line(std::string_view text);

// What msmtprc holds.
struct smtp_settings {
    std::string host;
    int port = 25;
    bool auth = false;
    std::string user;
    std::string password;
};
// The file's lines ("defaults", "account default", host, port, and with
// auth "auth plain", user, password); empty when host, user or password
// would not stay one line.
std::string msmtprc_text(smtp_settings const& s);
// msmtp's argument form: as it stands when msmtp reads it so, else in
// the double quotes msmtp removes (it keeps what lies between as it is).
std::string msmtp_argument(std::string_view value);

// A header value as one line: CR and LF become blanks.
std::string header_value(std::string_view text);

struct message {
    std::string date;          // "" leaves the Date line out
    std::string host_name;
    std::string from;
    std::string label;
    std::string address;
    std::string subject;
    std::string body;
};
std::string message_text(message const& m);

// "#!/bin/sh", msmtp with the address as one word after "--", and the
// removal of both files.
std::string script_text(std::string_view address, std::string_view message_path,
                        std::string_view script_path);

}  // namespace qv::zel::email
