/*
 * Translates the two e-mail records to and from a mail_settings and owns the recipient list beside
 * them. read assigns only the letters it finds, while write puts out the full set. Neither touches
 * the recipients, whose list is updated and saved by its own calls.
 */
#include "qv/zel/email/data.h"

#include "qv/zel/settings.h"

namespace qv::zel::email {

namespace {

constexpr char const* recipients_key = "email-addr-entries";
constexpr int default_recipients = 0;
constexpr char password_letter = 'p';   // the auth record's last key

}  // namespace

data::data(lum::configs::agent& agent)
    : basic(agent, "email-basic-params", ""),
      auth(agent, "email-auth-params", ""),
      recipients(agent, recipients_key, default_recipients) {}

void data::read(mail_settings& s) {
    settings::each(basic, [&s](char letter, char const* v) {
        switch (letter) {
        case 'f': s.from = v; break;
        case 'h': s.smtp.host = v; break;
        case 'p': s.smtp.port = settings::number(v); break;
        default: break;
        }
    });
    char* value = nullptr;
    char* next = nullptr;
    // next carries the position from call to call, and a zero letter ends the loop. Naming the
    // password's letter lets its value take the rest of the record, so "x;y" comes back whole.
    while (char letter = lum::configs::tokenise_element(auth, ';', value, next, password_letter)) {
        switch (letter) {
        case 'a': s.smtp.auth = settings::number(value) != 0; break;
        case 'u': s.smtp.user = value; break;
        case 'p': s.smtp.password = value; break;
        default: break;
        }
    }
}

void data::write(mail_settings const& s) {
    basic.formatted_set("f=%s;h=%s;p=%d", s.from.c_str(), s.smtp.host.c_str(), s.smtp.port);
    auth.formatted_set("a=%d;u=%s;p=%s", s.smtp.auth ? 1 : 0, s.smtp.user.c_str(),
                       s.smtp.password.c_str());
}

}  // namespace qv::zel::email
