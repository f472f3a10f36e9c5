// The firmware command through the real program, for everything that ends before a
// device is needed: the confirmation and the files that must never reach the port.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// The confirmation prompt, printed in full before any answer is read.
const std::string question =
    "\a\aWARNING! This will alter the Orvandelle firmware!\nDo you want to continue (n or y)? [n]: ";
const std::string not_updated = "Orvandelle Firmware will NOT be updated!\n";
const std::string failed = "Error: Firmware update failed!\n\tTry again!\n";

class FirmwareCommand : public testing::Test {
protected:
    // Writes the bytes into the test's temporary directory and returns the file's path.
    std::string file(const std::string& name, const std::string& bytes) { return temp_.write(name, bytes); }

    // What the program prints from the first prompt on, for the given typed lines. COM1
    // points to a path that does not exist, so an attempt to open it would show.
    std::string run(const std::string& input)
    {
        auto r = testsupport::run_program(testsupport::orvhost_command(), input,
                                          {{"ORVHOST_COM1", dir_ + "/no-such-port"}});
        EXPECT_FALSE(r.timed_out);
        std::string out = testsupport::normalize_output(r.out);
        auto prompt = out.find("Command> ");
        // Everything up to and including the first "Command> " (9 characters) is cut. If no prompt
        // appears, the whole output is returned.
        return prompt == std::string::npos ? out : out.substr(prompt + 9);
    }

    testsupport::TempDir temp_{"firmware"};
    // This is declared after temp_, so it is initialized after it and can read its path.
    const std::string dir_ = temp_.path();
};

TEST_F(FirmwareCommand, OnlyYesGoesOn)
{
    // The file fails its checksum, so an answer that goes on ends at verification, well before the
    // port. Both "yes-but-no?" and "Y" go on; "n", an empty line and end of input do not.
    std::string hex = file("bad.hex", ":00000001FE\n");
    struct {
        std::string typed;
        std::string after_question;
    } cases[] = {
        {"n\n", not_updated},
        {"\n", not_updated},
        {"yes-but-no?\n", "\a\aError: checksum mismatch (0xff) for line 1 in Firmware file!\n"
                          "\a\aError: Firmware file has some kind of error!\n" + failed},
        {"Y\n", "\a\aError: checksum mismatch (0xff) for line 1 in Firmware file!\n"
                "\a\aError: Firmware file has some kind of error!\n" + failed},
        {"", "\n" + not_updated},
    };
    for (const auto& c : cases) {
        // Every case ends back at the command prompt, then the end of input.
        EXPECT_EQ(run("firmware 1 " + hex + "\n" + c.typed), question + c.after_question + "Command> \n")
            << c.typed;
    }
}

TEST_F(FirmwareCommand, TheRestOfAnOverlongAnswerIsNeverACommand)
{
    std::string hex = file("fw.hex", ":00000001FF\n");
    // 39 characters are the answer; the rest of the line would otherwise run as "x" and
    // end the program before the next command.
    std::string answer = "n" + std::string(38, '-') + "x\n";
    std::string out = run("firmware 1 " + hex + "\n" + answer + "help\n");
    // 9 is the length of "Command> ". The overlong answer is followed by exactly one prompt.
    EXPECT_EQ(out.substr(0, question.size() + not_updated.size() + 9), question + not_updated + "Command> ");
    // The next typed line ran as a command, so the rest of the answer was discarded rather than
    // run.
    EXPECT_NE(out.find("Command Summary"), std::string::npos);
}

TEST_F(FirmwareCommand, FilesThatFailNeverTouchThePort)
{
    // A record whose length field is FF, followed by 510 zero digits and a final byte pair.
    std::string ff_line = ":FF000000" + std::string(510, '0') + "01\n";
    struct {
        std::string name;
        std::string bytes;  // empty name: a directory
        std::string message;
    } cases[] = {
        {"empty.hex", "", "\a\aError: Firmware file is empty!\n"},
        {"comments.hex", "; only a comment\n", "\a\aError: Firmware file is empty!\n"},
        {"binary.bin", std::string("\x7f" "ELF\x02\x01\x01\0\n:\x10\xff\0\n", 14),
         "\a\aError: invalid record length (0) for line 2 in Firmware file!\n"},
        {"huge-line.hex", ":" + std::string(100000, 'A') + "\n",
         "\a\aError: checksum mismatch (0x56) for line 1 in Firmware file!\n"},
        {"cr-only.hex", ":00000001FF\r:00000001FF\r",
         "\a\aError: invalid record length (0) for line 1 in Firmware file!\n"},
        {"odd-digits.hex", ":00000001FF0\n", "\a\aError: invalid record length (0) for line 1 in Firmware file!\n"},
        {"not-hex.hex", ":02000004G000FA\n", "\a\aError: invalid character (0x47) for line 1 in Firmware file!\n"},
        {"length-ff.hex", ff_line, "\a\aError: checksum mismatch (0xff) for line 1 in Firmware file!\n"},
    };
    for (const auto& c : cases) {
        std::string hex = file(c.name, c.bytes);
        // The answer is always y, so each error here comes from checking the file after the
        // confirmation.
        EXPECT_EQ(run("firmware 1 " + hex + "\ny\n"),
                  question + c.message + "\a\aError: Firmware file has some kind of error!\n" + failed +
                      "Command> \n")
            << c.name;
    }
}

TEST_F(FirmwareCommand, FilesThatDoNotOpen)
{
    std::string missing = dir_ + "/missing.hex";
    std::string unreadable = file("locked.hex", ":00000001FF\n");
    // Removing every permission blocks reading for an ordinary user only; root still reads it,
    // hence the geteuid check below.
    chmod(unreadable.c_str(), 0);
    // Both a missing path and a directory are refused with the same "cannot open" message.
    for (const std::string& path : {missing, dir_}) {
        EXPECT_EQ(run("firmware 1 " + path + "\ny\n"),
                  question + "\a\aError: cannot open " + path + "\n" + failed + "Command> \n");
    }
    if (geteuid() != 0) {
        EXPECT_EQ(run("firmware 1 " + unreadable + "\ny\n"),
                  question + "\a\aError: cannot open " + unreadable + "\n" + failed + "Command> \n");
    }
}

TEST_F(FirmwareCommand, AGoodFileGoesOnToThePort)
{
    std::string hex = file("fw.hex", ":00000001FF\n");
    std::string out = run("firmware 1 " + hex + "\ny\n");
    // Failing to open COM1 shows that the file passed its checks and the command went on to the
    // port. No session was opened, so no "Disconnected" is printed.
    EXPECT_NE(out.find("\a\aError: could not open COM port COM1\n" + failed), std::string::npos) << out;
    EXPECT_EQ(out.find("Disconnected"), std::string::npos);
}

}  // namespace
