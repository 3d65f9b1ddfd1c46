// What the dial-on-demand supervisor writes for diald, pppd and the
// connect scripts, and the texts of its states and modes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "lum/configs/agent.h"
#include "qv/zel/diald/files.h"
#include "qv/zel/diald/types.h"
#include "support/device.h"

namespace {

using namespace qv::zel::diald;
using lum::test::command_output;
using lum::test::read_file;

// The members are built in the order they stand in: the agent comes first because the settings are
// constructed from it, and the credential stays beside the PPP data that points at it. gtest makes
// a new fixture for each test, so a test can change a mode or a timeout without touching the next
// one.
struct files : ::testing::Test {
    lum::configs::agent agent{"/tmp/diald-files/zel", 3, 5000, true, false, true};
    data settings{agent, "Serial 1"};
    qv::zel::ppp::password_entry credential;
    ppp_config ppp;
    void SetUp() override {
        credential.client = "alice";
        credential.server = "serial1";
        // The PPP data holds a pointer, so the credential must live as long as the texts are being
        // made from it.
        ppp.credentials = &credential;
        ppp.unit = 31;
        // The address is given as one number with the first octet on top: 0x0a000001 is 10.0.0.1.
        ppp.local.set_address(0x0a000001ul);
        ppp.remote.set_address(0x0a000002ul);
    }
};

// The common start of both whole-text comparisons. The suffix ttyS1 is the last part of the device
// path /dev/ttyS1, and it keeps the pid file and the FIFO of each line apart.
std::string const head =
    "modem\n-pidstring\nmode ppp\ndynamic\nreroute\n"
    "pidfile /var/run/diald.pid.ttyS1\nfifo /var/run/diald.fifo.ttyS1\n"
    "local 10.0.0.1\nremote 10.0.0.2\ndevice /dev/ttyS1\n";
// The connect timeout is the dialing timeout plus ten seconds: the default of 60 gives 70 here,
// and 45 gives 55 in the test of the endpoint's own scripts.
std::string const scripts =
    "connect-timeout 70\n"
    "connect \"/bin/sh /etc/diald.connect /var/run/diald.vars.ttyS1\"\n"
    "disconnect \"/bin/sh /etc/diald.disconnect /var/run/diald.vars.ttyS1\"\n";

TEST_F(files, DialOnDemandWithTheDefaults) {
    settings.mode = DIAL_ON_DEMAND;
    // Left as constructed, the port gives a speed line of 115200 and no flow control lines.
    port_speed unbound;
    // The last argument selects the backoff timers. With false the redial timeout is 60 seconds,
    // with true it is 2700.
    EXPECT_EQ(diald_config_text("/dev/ttyS1", settings, ppp, unbound, false),
              head + "pppd-options file /tmp/pppd.dialout.ttyS1\n" + scripts +
                  "speed 115200\nredial-timeout 60\nredial-backoff-start 1\n"
                  "redial-backoff-limit 2700\nretry-count 4\nbuffer-packets\nset idle 900\n"
                  "include /etc/diald.dynamic\n");
}

TEST_F(files, AlwaysConnectedOnBackoffTimersWithThePortsFlowControl) {
    settings.mode = ALWAYS_CONNECTED;
    settings.debug = true;
    port_speed port0;
    port0.kind = port_speed::known;
    // The second number is a set of bits: 1 writes crtscts, 2 writes xonxoff, and 3 writes both,
    // in that order.
    port0.line = {57600, 3};
    EXPECT_EQ(diald_config_text("/dev/ttyS1", settings, ppp, port0, true),
              head + "debug 16\npppd-options file /tmp/pppd.dialout.ttyS1\n" + scripts +
                  "speed 57600\ncrtscts\nxonxoff\nredial-timeout 2700\nredial-backoff-start 1\n"
                  "redial-backoff-limit 2700\n-buffer-packets\n");
    // The flow control alone, and a port the controller does not have.
    port0.line = {9600, 1};
    EXPECT_NE(diald_config_text("/dev/ttyS1", settings, ppp, port0, false)
                  .find("speed 9600\ncrtscts\nredial-timeout 60\n"),
              std::string::npos);
    port0.line = {9600, 2};
    EXPECT_NE(diald_config_text("/dev/ttyS1", settings, ppp, port0, false)
                  .find("speed 9600\nxonxoff\nredial-timeout"),
              std::string::npos);
    // A missing port differs from an unbound one: the speed line is left out altogether instead of
    // falling back to 115200.
    port_speed missing;
    missing.kind = port_speed::missing;
    EXPECT_EQ(diald_config_text("/dev/ttyS1", settings, ppp, missing, false).find("speed"),
              std::string::npos);
}

TEST_F(files, TheEndpointsOwnScriptsAndOptions) {
    settings.mode = MANUAL;
    settings.dialing_timeout = 45;
    ppp.connect = "/bin/chat -f /etc/x";
    ppp.disconnect = "/bin/hangup";
    ppp.options_file = "/etc/ppp/own";
    port_speed unbound;
    std::string const text = diald_config_text("/dev/ttyS1", settings, ppp, unbound, false);
    // The endpoint's options file takes the place of the generated one under /tmp, and its
    // commands stand in the quotes where the default scripts would be.
    EXPECT_NE(text.find("pppd-options file /etc/ppp/own\nconnect-timeout 55\n"
                        "connect \"/bin/chat -f /etc/x\"\ndisconnect \"/bin/hangup\"\n"),
              std::string::npos)
        << text;
}

TEST_F(files, PppdOptions) {
    EXPECT_EQ(pppd_options_text(settings, ppp),
              "unit 31\nname alice\nremotename serial1\nipcp-accept-local\nipcp-accept-remote\n"
              "modem\n10.0.0.1:10.0.0.2\nipcp-max-configure 15\nipcp-max-failure 15\n"
              "ipcp-restart 10\nlcp-max-configure 15\nlcp-max-failure 15\nlcp-restart 10\n");
    settings.debug = true;
    // A port is written behind the local address with a colon, and a further colon still separates
    // the remote address.
    ppp.local.set_port(5);
    EXPECT_NE(pppd_options_text(settings, ppp).find("10.0.0.1:5:10.0.0.2\n"), std::string::npos);
    // The word and its newline are six characters, so this checks that debug is the very last
    // option.
    EXPECT_EQ(pppd_options_text(settings, ppp).substr(pppd_options_text(settings, ppp).size() - 6),
              "debug\n");
}

TEST(DialNames, OnlyPlainNamesStandAsPppdWords) {
    // A name is written into the options file as a bare word. Backslashes are accepted, but a
    // blank, a quote or a control character is refused, since a blank or newline could end the
    // word and begin another option.
    EXPECT_TRUE(plain_name("alice"));
    EXPECT_TRUE(plain_name("CORP\\\\bob"));
    for (char const* bad : {"bob plugin", "bob\nplugin x.so", "bob\t", "b\"ob", "bob\r", "a\x7f"})
        EXPECT_FALSE(plain_name(bad)) << bad;
}

TEST_F(files, TheVariablesFileReadsBackUnchangedInTheConnectScript) {
    // Each entry means something to a shell: substitutions, both kinds of quotes, a command
    // separator, a variable, a newline and a wildcard. The empty list is here too, because it must
    // still give a valid assignment.
    char const* lists[] = {"0123456789,0987654321", "$(touch /tmp/x)", "a\"b", "`touch /tmp/x`",
                           "it's; touch /tmp/x", "", "\\$HOME\n*"};
    for (char const* list : lists) {
        settings.nums.set(list);
        std::string const text = vars_text("ttyS1", settings);
        // The text is compared exactly up to the phone list only. How the list is quoted is left
        // open; what counts is what a shell reads back.
        EXPECT_EQ(text.substr(0, text.find("PHONELIST=")),
                  "FIFO=/var/run/diald.fifo.ttyS1\nTIMEOUT=60\nOPTS=\n");
        std::FILE* f = std::fopen("/var/run/diald.vars.ttyS1", "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        // Both files are removed in each round, so /tmp/x can exist later only if a list was run
        // as a command, and the log can hold only this round's line.
        std::remove("/tmp/x");
        std::remove("/var/log/sim/commands.log");
        EXPECT_EQ(std::system("/bin/sh /etc/diald.connect /var/run/diald.vars.ttyS1"), 0);
        EXPECT_EQ(read_file("/var/log/sim/commands.log"),
                  std::string("diald.connect PHONELIST=") + list + " TIMEOUT=60\n")
            << list;
        // A second reading by a plain shell, independent of the connect script. The format %s adds
        // no newline, so the output must equal the list exactly.
        EXPECT_EQ(command_output(". /var/run/diald.vars.ttyS1; printf %s \"$PHONELIST\""), list);
        struct stat st;
        EXPECT_NE(::stat("/tmp/x", &st), 0) << list;
    }
    settings.debug = true;
    EXPECT_NE(vars_text("ttyS1", settings).find("\nOPTS=-v\n"), std::string::npos);
}

TEST(DialTexts, StatesAndModes) {
    // The table is indexed by the state's number and the loop runs up to and including UNKNOWN, so
    // a state added to the enumeration needs its entry at the same position here.
    std::string const expected[] = {"Offline",     "Dialing",           "Ending dial",
                                    "Ending dial", "Starting connection", "Closing connection",
                                    "Closing connection", "Online",   "Closing connection",
                                    "Waiting for retry",  "Error",    "Error",
                                    "Internal Error",     "Internal Error", "Internal Error"};
    for (int s = 0; s <= UNKNOWN; ++s)
        EXPECT_EQ(diald_state_description(static_cast<diald_state>(s)), expected[s]) << s;
    EXPECT_EQ(diald_state_description(static_cast<diald_state>(99)), "Internal Error");
    EXPECT_EQ(diald_modes_description(DISABLED), "Disabled");
    EXPECT_EQ(diald_modes_description(MANUAL), "Manual");
    EXPECT_EQ(diald_modes_description(DIAL_ON_DEMAND), "Dial on Demand");
    EXPECT_EQ(diald_modes_description(ALWAYS_CONNECTED), "Always Connected");
    EXPECT_EQ(diald_modes_description(static_cast<diald_modes>(4)), "Internal Error");
    // The names are case-sensitive: the lower-case "up" is not known, although UP is a state.
    EXPECT_EQ(state_of_name("HALF_DEAD"), HALF_DEAD);
    EXPECT_EQ(state_of_name("up"), UNKNOWN);
}

TEST_F(files, DebiansPppdParsesTheDialOutOptions) {
    settings.debug = true;
    std::FILE* f = std::fopen("/tmp/dialout.options", "w");
    std::fputs(pppd_options_text(settings, ppp).c_str(), f);
    std::fclose(f);
    std::string const out = command_output(
        "/usr/sbin/pppd pty /bin/cat file /tmp/dialout.options dryrun 2>&1; echo \"rc=$?\"");
    // pppd exits with 4 when the kernel has no PPP support, which it checks after reading its
    // options; a bad option would end it earlier with 2. The test therefore expects a machine
    // without PPP in its kernel.
    EXPECT_NE(out.find("rc=4"), std::string::npos) << out;
}

}  // namespace
