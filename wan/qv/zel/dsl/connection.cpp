#include "qv/zel/dsl/connection.h"

namespace qv::zel::dsl {

namespace {

class idle_connection : public connection {
public:
    void update() override {}
    void finalise(int) override {}
    void start() override {}
    void check() override {}
    void interface_event(interface::data&, unsigned long) override {}
    bool RequireRestart() override { return false; }
    void process_line(line_kinds, int, std::string const&) override {}
    void request_ppp_dns_servers(std::string& name) override { name.clear(); }
    void dsl_up() override {}
    void dsl_down() override {}
    bool connected() const override { return false; }
    void status_logging(std::ostream&) override {}
    bool enabled() const override { return false; }
    void set_enabled(bool) override {}
    int type() const override { return pppoe; }
    int vpi() const override { return default_vpi; }
    int vci() const override { return default_vci; }
};

}  // namespace

std::unique_ptr<connection> make_idle_connection(arena&, manager&, int) {
    return std::make_unique<idle_connection>();
}

}  // namespace qv::zel::dsl
