// The e-mail notifications as the digital I/O service and the alarms use
// them.  Until the e-mail service is built this stands in: the header
// lines are the real ones, and a notification is only kept (the last one
// and a count), never sent.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace qv::zel {
class arena;
}

namespace qv::zel::email {

class service {
public:
    explicit service(arena& a) : arena_(a) {}
    service(service const&) = delete;
    service& operator=(service const&) = delete;

    // "Hostname: ", "Uptime: " and "System time: " lines.
    void header_string(std::string& body);
    void generate_email(std::string& subject, std::string& body);

    struct mail {
        std::string subject;
        std::string body;
    };
    mail last();
    std::size_t count();

private:
    arena& arena_;
    std::mutex lock_;
    mail last_;
    std::size_t count_ = 0;
};

}  // namespace qv::zel::email
