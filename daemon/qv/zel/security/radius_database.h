// Logins of users the device does not know, checked with a RADIUS server.
// A check never blocks: the first ask answers busy and queues the exchange
// for the thread "radius"; asks within 10 s of its end get its answer.
// An accepted user gets a fresh user id (from 300) and one group from the
// answer's Service-Type: Administrative (6) gives admin, NAS-Prompt (7)
// guest, anything else the configured default group.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "lum/acl/users.h"
#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "lum/os/condition.h"
#include "lum/os/mutex.h"
#include "lum/os/thread.h"
#include "qv/zel/security/radius_data.h"

namespace qv::zel::security {

inline constexpr std::uint32_t first_radius_uid = 300;
inline constexpr unsigned long reuse_seconds = 10;  // an answer is given again this long
inline constexpr std::size_t request_limit = 10;    // more held: a new one is refused
inline constexpr int radius_priority = 105;
inline constexpr int radius_stack = 4096;
inline constexpr int service_type_administrative = 6;
inline constexpr int service_type_nas_prompt = 7;

class radius_database : public lum::acl::external_database {
public:
    // One exchange: answers 0 when the server accepted; sets service_type
    // when the answer carried one.
    using exchange_function =
        std::function<int(std::string const& user, std::string const& password,
                          std::string const& server, std::string const& secret, int& service_type)>;

    // Registers "raddb-config" (empty by default) with the store.
    explicit radius_database(lum::configs::agent& config);
    ~radius_database() override;
    radius_database(radius_database const&) = delete;
    radius_database& operator=(radius_database const&) = delete;

    // Starts the thread "radius".
    void start();
    void update();
    void finalise();

    lum::acl::auth_responses check_password(std::string& user, std::string& password,
                                            lum::acl::context& ctx) override;

    // The settings, copied under the lock; and a change under it.
    radius_data settings() const;
    template <typename F>
    void change(F f) {
        lum::os::mutex_guard g(lock_);
        f(data_);
    }

    // Tests: the exchange (default: the RADIUS client), before start();
    // the clock (default: lum::os::uptime) for every database.
    void set_exchange(exchange_function f) { exchange_ = std::move(f); }
    static void set_uptime(unsigned long (*uptime)());
    void set_next_user_id(std::uint32_t uid);
    // Exchanges finished since construction.
    unsigned long exchanges() const;

private:
    using digest = std::array<std::uint8_t, 32>;
    struct request {
        std::string user;
        digest key{};          // keyed hash of user and password
        std::string password;  // only until its exchange has run
        int result = lum::acl::rejected;
        int service_type = -1;
        unsigned long completed = 0;  // uptime seconds
        bool matches(std::string const& u, digest const& k) const;
        void wipe_password();
    };

    void processing_loop();
    digest key_of(std::string const& user, std::string const& password) const;
    unsigned group_for(int service_type) const;
    std::uint32_t take_user_id();

    lum::configs::element element_;
    mutable lum::os::mutex lock_;  // guards the requests, data_ and the counters
    lum::os::event::condition wake_;
    std::list<std::unique_ptr<request>> pending_;
    std::list<std::unique_ptr<request>> done_;
    std::unique_ptr<request> current_;
    std::uint32_t next_user_id_ = first_radius_uid;
    unsigned long exchanges_ = 0;
    radius_data data_;
    std::array<std::uint8_t, 32> hash_key_{};  // random per boot
    exchange_function exchange_;
    lum::os::thread<radius_database> thread_;
};

}  // namespace qv::zel::security
