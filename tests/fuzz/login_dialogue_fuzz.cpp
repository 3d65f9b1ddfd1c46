// login_dialogue::feed on what a user types, cut into reads where the
// input's first byte says.  One user exists, so a login can succeed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "lum/acl/users.h"
#include "lum/command/login.h"

namespace {

bool users_made() {
    char digest[40];
    lum::acl::initialise_passwords("QV-Kestra");
    lum::acl::encode_password("a", "b", digest);
    lum::acl::create_user(201, "a", digest, "A", "/", false);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static bool const made = users_made();
    (void)made;
    if (size == 0)
        return 0;
    std::size_t const piece = data[0] % 16 + 1;
    lum::command::login_dialogue::settings s;
    s.service = "Telnet";
    s.origin = "192.0.2.7";
    s.wait_for_return = (data[0] & 0x40) != 0;
    s.delete_is_backspace = (data[0] & 0x80) != 0;
    s.sleep = [](unsigned long) {};
    std::ostringstream out;
    lum::command::login_dialogue dialogue(out, s);
    auto result = dialogue.start();
    for (std::size_t at = 1; at < size && result == lum::command::login_dialogue::pending;
         at += piece) {
        int const n = static_cast<int>(std::min(piece, size - at));
        result = dialogue.feed(data + at, n);
    }
    // An answer, once given, stays.
    if (result != lum::command::login_dialogue::pending &&
        dialogue.feed(reinterpret_cast<unsigned char const*>("a\rb\r"), 4) != result)
        std::abort();
    return 0;
}
