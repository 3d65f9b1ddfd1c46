#include "qv/zel/email/service.h"

#include <ctime>

#include "lum/os/delay.h"
#include "qv/zel/arena.h"
#include "qv/zel/service.h"

namespace qv::zel::email {

void service::header_string(std::string& body) {
    std::time_t const now = std::time(nullptr);
    char when[64] = "";
    std::tm local{};
    if (::localtime_r(&now, &local))
        std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &local);
    body = "Hostname: " + arena_.root.get_datastore().host_name + "\n" +
           "Uptime: " + std::to_string(lum::os::uptime()) + "\n" + "System time: " + when + "\n";
}

void service::generate_email(std::string& subject, std::string& body) {
    std::lock_guard<std::mutex> g(lock_);
    last_ = {subject, body};
    ++count_;
}

service::mail service::last() {
    std::lock_guard<std::mutex> g(lock_);
    return last_;
}

std::size_t service::count() {
    std::lock_guard<std::mutex> g(lock_);
    return count_;
}

}  // namespace qv::zel::email
