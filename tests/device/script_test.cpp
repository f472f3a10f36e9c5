// Scripts with -e against orvsim: the first command that does not complete ends orvhost
// with status 2 after its own messages, and nothing after it reaches the device; a script
// whose commands all complete ends with status 0 at the end of its input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/device.h"
#include "support/download_texts.h"

namespace {

using testsupport::DeviceRun;
using testsupport::DeviceSession;

DeviceRun run_script(const std::vector<std::string>& sim, const std::string& script)
{
    DeviceSession session(sim, 1, {}, {"--exit-on-error"});
    session.type(script);
    return session.finish();
}

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ExitOnError, AScriptThatCompletesEndsWithStatusZero)
{
    const std::string examples = ORVHOST_SOURCE_DIR "/examples/";
    DeviceRun run = run_script({}, "configure " + examples + "site.cfg\nrules " + examples +
                                       "site.rul\nconnect 1\nserialtest 1\ndownload\nfirmware 1 " + examples +
                                       "firmware.hex\ny\n\n");
    EXPECT_EQ(run.host.status, 0) << run.host.out;
    EXPECT_NE(run.host.out.find("Downloading Rules succeeded\nDisconnected\n"), std::string::npos) << run.host.out;
    EXPECT_TRUE(ends_with(run.host.out, "and Download these to the Orvandelle!\nCommand> \n")) << run.host.out;
    EXPECT_TRUE(run.report.has_line("download 1", "result: complete")) << run.report.text;
}

TEST(ExitOnError, TheFirstFailureInTheMiddleEndsTheScript)
{
    const struct {
        const char* label;
        std::vector<std::string> sim;
        std::string script;
        std::string last_messages;
        std::string never_received;  // what the command after the failure would send, if not a connect
    } cases[] = {
        {"connect refused", {"--version", "2.2"}, "connect 1\nconnect 1\n",
         "\n\a\aError: received Orvandelle version 2.2 but minimal is 2.3!\n", ""},
        {"serial test fails", {"--echo-change", "0x41:0xc1"}, "connect 1\nserialtest 1\nconnect 1\n",
         "\n\a\aError: serialtest mismatch character 0x41, got 0xc1\n", ""},
        {"download answered no", {}, "connect 1\ndownload\nn\nserialtest 1\n",
         "Command> " + testsupport::config_question + testsupport::download_aborted, "serialtest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DeviceRun run = run_script(c.sim, c.script);
        EXPECT_EQ(run.host.status, 2);
        EXPECT_TRUE(ends_with(run.host.out, c.last_messages)) << run.host.out;
        // The command after the failure never ran: one version request only, and nothing else
        // that it would have sent.
        std::string received = run.log.received();
        EXPECT_EQ(received.find("version"), received.rfind("version")) << received;
        if (!c.never_received.empty()) {
            EXPECT_EQ(received.find(c.never_received), std::string::npos) << received;
        }
    }
}

}  // namespace
