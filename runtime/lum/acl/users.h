// The users and groups of the device, their password digests and the
// login check.  One table of each per process.
//
// A stored password is the MD5 digest, as 32 lower-case hex digits, of
// "name:realm:password": the HA1 of HTTP Digest authentication, so the web
// server answers digest challenges from the same store.  An empty stored
// digest means the user has no valid password.
#pragma once

#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "lum/acl/acl.h"
#include "lum/callbacks/callbacks.h"

namespace lum::configs { class agent; }

namespace lum::acl {

enum auth_responses : int {
    rejected = 0,
    busy = 1,       // the authenticator has not decided yet
    accepted = 2,
};

// Room for a digest, its NUL and some slack.
constexpr int digest_buffer_size = 36;

// One user's stored digest.
class password_handler {
public:
    virtual ~password_handler() = default;
    // The stored digest and its NUL, when it fits into size bytes; else
    // an empty text and false.
    virtual bool get_password(char* out, int size) = 0;
    virtual bool set_password(char const* digest) = 0;
    // uptime() of the last replacement; 0 when never replaced.
    virtual unsigned long LastTimePasswordChanged() = 0;
};

// A digest given at construction that cannot be changed.  A text longer
// than 35 characters is no digest and is kept as no password at all.
class fixed_pw_handler : public password_handler {
public:
    explicit fixed_pw_handler(char const* digest);
    bool get_password(char* out, int size) override;
    bool set_password(char const*) override { return false; }
    unsigned long LastTimePasswordChanged() override { return 0; }

private:
    char digest_[digest_buffer_size] = {};
};

// Answers names that no local user has (the RADIUS database).  On
// acceptance it fills the whole context.
class external_database {
public:
    virtual ~external_database() = default;
    virtual auth_responses check_password(std::string& user, std::string& password,
                                          context& ctx) = 0;
};

using notification_callback =
    lum::callbacks::functor_4<auth_responses, std::string&, std::string&, std::string&>;

class user {
public:
    user() = default;
    user(unsigned uid, std::string name, password_handler* handler, std::string description,
         std::string home);

    bool check_password(std::string const& password) const;
    bool get_password(std::string& out) const;
    bool set_password(std::string const& password, context const& ctx);
    bool invalidate_password(context const* ctx);
    bool PasswordCanBeChanged(context const& ctx) const;
    unsigned long LastTimePasswordChanged() const;

    unsigned uid = no_id;
    std::string name;                       // login name, case-sensitive
    password_handler* handler = nullptr;    // shared by copies, never freed
    std::string description;
    std::string home;
};

class group {
public:
    group() = default;
    group(unsigned gid, std::string name, std::string description);

    bool is_member(unsigned uid) const;
    void add_user(unsigned uid);
    void set_password_permissions(bool own_password, std::list<unsigned> const& changers);

    unsigned gid = no_id;
    std::string name;
    std::string description;
    std::vector<unsigned> members;          // uids, no duplicates
    bool own_password = false;              // members may change their own
    std::list<unsigned> changer_groups;     // members of these may change ours
};

// ---- set-up

void initialise_passwords(char const* realm);
void get_realm(std::string& out);
void initialise_config_agent(lum::configs::agent* agent);
void attach_external_database(external_database* db);
void attach_notification_callback(notification_callback* callback);
// The pause between two questions to a busy external database (default
// lum::os::delay); tests put a recording one in.
void set_retry_delay(void (*delay)(unsigned long microseconds));

// ---- users and groups

// password is the initial digest text.  Replaces any record at uid.
void create_user(unsigned uid, std::string const& name, std::string const& password,
                 std::string const& description, std::string const& home,
                 bool stored_in_config);
void create_user(unsigned uid, std::string const& name);
void create_group(unsigned gid, std::string const& name);
void create_group(unsigned gid, std::string const& name, std::string const& description);
bool add_user_to_group(unsigned uid, unsigned gid);
void set_password_permissions(unsigned gid, bool own_password,
                              std::list<unsigned> const& changer_groups);

// ---- lookups (an unknown uid leaves the output untouched)

bool get_password(unsigned uid, std::string& out);
void get_username(unsigned uid, std::string& out);
unsigned find_username(std::string const& name);
unsigned long get_last_time_password_changed(unsigned uid);
// The context of uid with its groups (the list is rebuilt) and its
// description as name.
bool initialise_context(unsigned uid, context& ctx);
void list_groups(std::ostream& out, context const& ctx);
void list_groups(std::ostream& out, unsigned uid);

// ---- passwords

// 32 hex digits and a NUL into out (at least 33 bytes).
void encode_password(char const* user, char const* password, char* out);

// The login check.  ctx is reset to nobody first and filled only when the
// answer is accepted.  With wait, a busy external database is asked up to
// 30 times, a second apart.
auth_responses check_password(std::string const& service, std::string const& origin,
                              std::string const& user, std::string const& password,
                              context& ctx, bool wait);
bool set_password(unsigned uid, std::string const& password, context const& ctx);
// A null ctx skips the rights check (start-up).
bool invalidate_password(unsigned uid, context const* ctx);

}  // namespace lum::acl
