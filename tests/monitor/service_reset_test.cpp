// A configuration reset wipes the stored configuration; until the unit
// restarts nothing may write the configuration still in memory back: not
// a save, not an import, not the store's own write command.
#include <gtest/gtest.h>

#include <dirent.h>

#include <sstream>
#include <string>
#include <vector>

#include "lum/acl/users.h"
#include "lum/command/shell.h"
#include "lum/configs/agent.h"
#include "lum/configs/element.h"
#include "qv/zel/service.h"
#include "shell/capture.h"
#include "support/device.h"

namespace {

std::vector<std::string> flash_files() {
    std::vector<std::string> names;
    DIR* d = ::opendir("/etc/config");
    while (dirent* e = d ? ::readdir(d) : nullptr)
        if (std::string(e->d_name).rfind("zel.", 0) == 0)
            names.push_back(e->d_name);
    if (d)
        ::closedir(d);
    return names;
}

}  // namespace

TEST(ServiceReset, NothingWritesTheOldConfigurationBackBeforeARestart) {
    lum::test::capture_buf printed;
    std::cout.rdbuf(&printed);
    qv::zel::service::timing t;
    t.second_us = 10000;
    qv::zel::service::set_timing(t);
    auto* s = new qv::zel::service("/web");   // lives until the process ends
    s->read_config();
    s->get_datastore().host_name = "before-reset";
    ASSERT_TRUE(s->write_config());
    ASSERT_FALSE(flash_files().empty());

    s->reset_config();
    EXPECT_NE(lum::test::read_file(lum::test::sim_log_dir() + "/commands.log").find("flatfsd -w"),
              std::string::npos);
    EXPECT_TRUE(flash_files().empty());
    EXPECT_TRUE(s->get_datastore().restart_needed);

    EXPECT_FALSE(s->write_config());
    EXPECT_NE(printed.text().find("SYS: configuration replaced: nothing is saved before a restart"),
              std::string::npos);
    {
        std::ostringstream out;
        lum::configs::agent source("/tmp/source/zel", 3, 5000, true, false, true);
        lum::configs::element dns(source, "dns-conf", "h=imported;");
        ASSERT_TRUE(source.export_config("/tmp/import.ccd", true, out, false, false));
    }
    EXPECT_FALSE(s->import_config("/tmp/import.ccd"));

    // The store's own command, as admin on the shell.
    lum::test::capture_buf buf;
    std::ostream out(&buf);
    lum::command::shell session(s->get_arena().shell);
    lum::acl::context admin;
    lum::acl::initialise_context(201, admin);
    session.set_auth_context(admin);
    session.redirect(out);
    ASSERT_TRUE(lum::acl::set_password(200, "visitor", admin));   // something to write
    session.execute("/config/write", false);
    EXPECT_NE(buf.text().find("configuration write has failed"), std::string::npos) << buf.text();

    EXPECT_TRUE(flash_files().empty());
    std::cout.rdbuf(nullptr);
}
