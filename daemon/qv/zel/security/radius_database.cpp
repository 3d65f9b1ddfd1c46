/*
 * Answers login checks from memory while one thread talks to the RADIUS server. check_password
 * queues a request in pending_; processing_loop moves it to current_, runs the exchange with the
 * lock released and puts the result in done_, where a repeat of the same check finds it. Requests
 * are found by user name and a keyed hash, so a request drops its password once its exchange
 * starts. lock_ guards these three places, the settings and the counters.
 */
#include "qv/zel/security/radius_database.h"

#include <cxxabi.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <atomic>
#include <iostream>
#include <stdexcept>

#include "lum/os/delay.h"
#include "qv/zel/radius/client.h"

namespace qv::zel::security {

namespace {

std::atomic<unsigned long (*)()> clock_source{&lum::os::uptime};

unsigned long now() {
    return clock_source.load()();
}

int radius_exchange(std::string const& user, std::string const& password, std::string const& server,
                    std::string const& secret, int& service_type) {
    return radius::RadiusAuth(user.c_str(), password.c_str(), server.c_str(), secret.c_str(),
                              nullptr, &service_type);
}

void wipe(std::string& s) {
    // Clearing alone would leave the bytes in the buffer, and a plain memset of them could be
    // optimised away.
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

}  // namespace

bool radius_database::request::matches(std::string const& u, digest const& k) const {
    return user == u && CRYPTO_memcmp(key.data(), k.data(), k.size()) == 0;
}

void radius_database::request::wipe_password() {
    wipe(password);
}

radius_database::radius_database(lum::configs::agent& config)
    : element_(config, radius_key, ""), exchange_(&radius_exchange) {
    if (RAND_bytes(hash_key_.data(), static_cast<int>(hash_key_.size())) != 1)
        throw std::runtime_error("radius_database: no random key");
}

radius_database::~radius_database() {
    // Erased before the lock is taken, since the loop needs the same lock and works on the same
    // requests. The requests in done_ hold no password to wipe: they lost it when their exchange
    // began.
    thread_.erase();
    lum::os::mutex_guard g(lock_);
    for (auto& r : pending_)
        r->wipe_password();
    if (current_)
        current_->wipe_password();
    wipe(data_.secret);
    OPENSSL_cleanse(hash_key_.data(), hash_key_.size());
}

void radius_database::set_uptime(unsigned long (*uptime)()) {
    clock_source.store(uptime ? uptime : &lum::os::uptime);
}

void radius_database::set_next_user_id(std::uint32_t uid) {
    lum::os::mutex_guard g(lock_);
    next_user_id_ = uid;
}

unsigned long radius_database::exchanges() const {
    lum::os::mutex_guard g(lock_);
    return exchanges_;
}

void radius_database::start() {
    thread_.insert("radius", *this, &radius_database::processing_loop, radius_priority,
                   radius_stack, 0);
}

void radius_database::update() {
    lum::os::mutex_guard g(lock_);
    data_.update(element_);
}

void radius_database::finalise() {
    lum::os::mutex_guard g(lock_);
    data_.finalise(element_);
}

radius_data radius_database::settings() const {
    lum::os::mutex_guard g(lock_);
    return data_;
}

radius_database::digest radius_database::key_of(std::string const& user,
                                                std::string const& password) const {
    digest out{};
    unsigned int size = static_cast<unsigned int>(out.size());
    std::string text = user;
    // The zero byte keeps the two parts distinct: without it "ab" with "c" and "a" with "bc" would
    // give the same digest.
    text.push_back('\0');
    text += password;
    HMAC(EVP_sha256(), hash_key_.data(), static_cast<int>(hash_key_.size()),
         reinterpret_cast<unsigned char const*>(text.data()), text.size(), out.data(), &size);
    wipe(text);
    return out;
}

// Reads data_, so the caller holds lock_. With no Service-Type in the answer the value stays -1
// and the default group applies.
unsigned radius_database::group_for(int service_type) const {
    if (service_type == service_type_administrative)
        return admin_group;
    if (service_type == service_type_nas_prompt)
        return guest_group;
    return data_.default_group;
}

std::uint32_t radius_database::take_user_id() {
    std::uint32_t const uid = next_user_id_;
    // past the top the ids start again at 300, never reaching nobody or
    // the local users
    next_user_id_ = uid >= lum::acl::no_id - 1 ? first_radius_uid : uid + 1;
    return uid;
}

lum::acl::auth_responses radius_database::check_password(std::string& user, std::string& password,
                                                         lum::acl::context& ctx) {
    // Hashed before locking: hash_key_ does not change while checks run.
    digest const key = key_of(user, password);
    unsigned long const t = now();
    lum::os::mutex_guard g(lock_);
    if (!data_.enabled)
        return lum::acl::rejected;

    // Ends up on the first stale request, whose object can be used again. An answer completed at
    // 100 is fresh up to 109 and stale at 110; one that lies ahead of the clock counts as stale
    // too.
    auto old = done_.end();
    for (auto it = done_.begin(); it != done_.end(); ++it) {
        request& r = **it;
        bool const fresh = t >= r.completed && t - r.completed < reuse_seconds;
        if (fresh && r.matches(user, key)) {
            // Rejections are reused as well. An acceptance takes a new user id at each ask, and
            // its group follows the settings of that moment.
            if (r.result == lum::acl::accepted) {
                ctx.uid = take_user_id();
                ctx.name = user;
                ctx.groups = {group_for(r.service_type)};
            }
            return static_cast<lum::acl::auth_responses>(r.result);
        }
        if (!fresh && old == done_.end())
            old = it;
    }
    // The same login already on its way is not queued a second time.
    if (current_ && current_->matches(user, key))
        return lum::acl::busy;
    for (auto const& r : pending_)
        if (r->matches(user, key))
            return lum::acl::busy;

    std::unique_ptr<request> r;
    if (old != done_.end()) {
        r = std::move(*old);
        done_.erase(old);
        *r = request{};
    } else if (pending_.size() + done_.size() + (current_ ? 1 : 0) > request_limit) {
        // Reached with eleven held and none stale; with ten, one more is still made.
        return lum::acl::rejected;
    } else {
        r = std::make_unique<request>();
    }
    r->user = user;
    r->key = key;
    r->password = password;
    pending_.push_back(std::move(r));
    wake_.signal();
    return lum::acl::busy;
}

void radius_database::processing_loop() {
    try {
        for (;;) {
            std::string user, password, server, secret;
            {
                lum::os::mutex_guard g(lock_);
                // Checked again after each wake, as a wake-up alone does not prove that a request
                // is there.
                while (pending_.empty())
                    wake_.wait(0, &lock_);
                current_ = std::move(pending_.front());
                pending_.pop_front();
                user = current_->user;
                // a copy, then the original wiped: a moved-from short
                // string would keep its bytes
                password = current_->password;
                current_->wipe_password();
                // copied under the lock: the web thread may change them
                server = data_.server + ":" + std::to_string(data_.port);
                secret = data_.secret;
            }
            int service_type = -1;
            int const answer = exchange_(user, password, server, secret, service_type);
            wipe(password);
            wipe(secret);
            // Held until the end of the pass, so that a check finds the request in current_ or in
            // done_, never in neither.
            lum::os::mutex_guard g(lock_);
            current_->result =
                answer == radius::auth_accepted ? lum::acl::accepted : lum::acl::rejected;
            current_->service_type = service_type;
            current_->completed = now();
            done_.push_back(std::move(current_));
            ++exchanges_;
        }
    } catch (abi::__forced_unwind&) {
        // glibc cancels a thread by this exception; swallowing it would abort the process.
        throw;
    } catch (...) {
        std::cout << "qv::brevo::radius_db: UHE" << std::endl;
    }
    std::cout << "qv::brevo::radius_db: finished" << std::endl;
}

}  // namespace qv::zel::security
