/*
 * Builds the record's name from a fixed prefix and the service's name.
 */
#include "qv/zel/firewall/service_access.h"

namespace qv::zel::firewall {

service_access::service_access(lum::configs::agent& agent, char const* name)
    : name_(name), element_(agent, std::string("fw-srvacs-") + name, "") {}

}  // namespace qv::zel::firewall
