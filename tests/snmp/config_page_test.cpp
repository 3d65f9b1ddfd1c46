// "snmpGetConfig" and "snmpSetConfig" called by an ASP page served by the
// web server, with the rights a login records.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "lum/command/shell.h"
#include "lum/configs/agent.h"
#include "lum/snmp/config.h"
#include "qv/zel/SNMP.h"
#include "web/server/pages.h"

namespace lum::web::test {
namespace {

// The members are declared in the order they depend on each other: out, sh, store, table. All
// exist before the constructor's body adds the two entries.
class snmp_page : public pages {
protected:
    snmp_page() {
        table.add("rocommunity harbow");
        table.add("trap2sink 10.0.0.1");
        // The web functions need a server, which the fixture does not have yet, so their
        // registration waits in a callback that receives it.
        before_ = [this](lum::web::server& s) { table.register_web(s); };
    }

    std::ostringstream out;
    lum::command::shell sh{0, "/", out};
    lum::configs::agent store{sh, "/config", "/tmp/snmp-page/zel", 3, 5000, true, false, true};
    lum::snmp::config table{store, "/tmp", ".1.3.6.1.4.1.53864.1.5", false, 15, true};
};

TEST_F(snmp_page, the_page_reads_and_changes_the_table_by_the_users_rights) {
    using qv::zel::SNMP::system_text;
    // Kept as a copy because the successful POST below changes this text outside the fixture; the
    // last line puts it back. The checks between are EXPECTs, which do not leave the test early
    // and skip that.
    std::string const location = qv::zel::SNMP::get_system_text(system_text::location);
    serve();
    page("snmp.asp",
         "<% write(snmpGetConfig('trap2sinkCount')); %>|"
         "<% write(snmpGetConfig('rocommunity')); %>|"
         "<% write(snmpSetConfig('sysLocation', 'Hall', '<3>')); %>|"
         "<% write(snmpGetConfig('sysLocation')); %>");
    EXPECT_EQ(body("/snmp.asp", "r-x"), "1|access denied|access denied|" +
                                            std::string(location));
    // The refusal must hold in the table too, not just in the page's answer.
    EXPECT_EQ(table.find("syslocation"), -1);
    // A change needs a POST with the login's token.
    EXPECT_EQ(body("/snmp.asp", "rwx"), "1|harbow\n|access denied|" + std::string(location));
    EXPECT_EQ(post("/snmp.asp", "rwx", "t0ken", "csrf=other"),
              "1|harbow\n|access denied|" + std::string(location));
    EXPECT_EQ(table.find("syslocation"), -1);
    EXPECT_EQ(post("/snmp.asp", "rwx", "t0ken", "csrf=t0ken"), "1|harbow\n|0|Hall &lt;3&gt;");
    // The arguments are joined with a space and stored raw; the &lt; form appears only in the
    // page's output.
    EXPECT_EQ(table.entry_texts().back(), "syslocation Hall <3>\n");
    qv::zel::SNMP::set_system_text(system_text::location, location);
}

}  // namespace
}  // namespace lum::web::test
