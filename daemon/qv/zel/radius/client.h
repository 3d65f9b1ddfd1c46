// One RADIUS authentication exchange with a server (RFC 2865): the
// dictionary is read, an Access-Request sent up to four times, and the
// first valid answer judged.  One exchange runs at a time.
#pragma once

#include <string>

namespace qv::zel::radius {

enum auth_results : int {
    auth_accepted = 0,
    auth_rejected = 1,  // Access-Reject or any other answer
    auth_no_dictionary = 2,
    auth_bad_server = 3,      // the name could not be resolved
    auth_bad_attributes = 4,  // the extra text could not be read
    auth_no_socket = 5,       // also: no random bytes for the request
    auth_no_answer = 7,       // no valid answer after the last try
    auth_bad_length = 8,      // the answer's length field is not its size
    auth_no_memory = 9,
};

inline constexpr int send_tries = 4;
inline constexpr int answer_wait_ms = 5000;  // per try
inline constexpr int default_auth_port = 1645;
inline constexpr char default_dictionary_dir[] = "/etc";
inline constexpr char default_dictionary_file[] = "dictionary";

// How an exchange waits for its answer: true when fd became readable
// within `milliseconds`.  Tests put their own in; null restores poll(2).
using answer_wait = bool (*)(int fd, int milliseconds);
void set_answer_wait(answer_wait wait);
// The dictionary's folder and file (tests; null restores /etc/dictionary).
void set_dictionary(char const* dir, char const* file);

// user and password are taken whole (cut to 31 and 63 characters) as
// the attribute values; server is "host" or "host:port"; extra holds
// further attribute lines (null: none).  On acceptance service_type gets
// the answer's Service-Type when it carries one.
int RadiusAuth(char const* user, char const* password, char const* server, char const* secret,
               char const* extra, int* service_type);

}  // namespace qv::zel::radius
