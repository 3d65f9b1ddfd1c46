// The "email" items of zelGet and zelSet: the sender, the SMTP server and
// its login, and the recipient list ("dest").  The password is never
// answered; an empty one keeps the stored password.
#pragma once

#include "lum/web/request.h"

namespace qv::zel {
class arena;
}

namespace qv::zel::web {

inline constexpr int email_no_entry = -10;        // a "dest" index that names no entry
inline constexpr int email_unknown_field = -11;   // get "dest" with another field
inline constexpr int email_unknown_set_field = -12;
inline constexpr int email_unknown_item = -13;
inline constexpr int email_list_full = -14;       // get "dest" "add" on a full list
// An address that is not a plain addr-spec (local part, one '@', domain),
// or a user name or password that would not stay one record value.
inline constexpr int email_refused_value = -15;

inline constexpr int email_text_limit = 80;       // sender, host, user, password
inline constexpr int email_label_limit = 30;
inline constexpr int email_address_limit = 120;

bool email_get_handler(arena& a, lum::web::request& r, int argc, char const** argv);
bool email_set_handler(arena& a, lum::web::request& r, int argc, char const** argv);

}  // namespace qv::zel::web
