/*
 * Exercises the console output layer, where out_*, err_* and file_* calls print through a sink
 * rather than straight to the streams. A CapturedOutput, while it lives, takes the current
 * thread's output and keeps it three ways: both streams in the order they were printed, standard
 * output alone, and standard error alone. Captures nest: when an inner one ends, the outer one
 * receives output again. Each thread has its own sink. The last test covers console input, which
 * is stdin until another stream is set.
 */
#include "console/console.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace orvhost {

namespace {

using namespace std::string_literals;

TEST(CapturedOutput, TakesBothStreamsInOrderAndEachAlone)
{
    // Capture starts at construction; everything this thread prints afterwards goes to it until it
    // is destroyed.
    CapturedOutput captured;
    out_puts("Command> ");
    err_printf("Return code %d, system error code %d\n", 26, 5);
    out_printf("%-6s|%s\n", "Pass", "100%");
    out_putc('.');
    // The length is given explicitly so the embedded NUL is written; the expectations use the s
    // suffix so that their std::string keeps that NUL too.
    out_write("a\0b", 3);
    // User text is an argument: its percent signs are printed, never read as a format.
    err_puts("50% %s\n");
    // text() interleaves both streams in print order, while out() and err() each hold one stream
    // alone.
    EXPECT_EQ(captured.text(), "Command> Return code 26, system error code 5\nPass  |100%\n.a\0b50% %s\n"s);
    EXPECT_EQ(captured.out(), "Command> Pass  |100%\n.a\0b"s);
    EXPECT_EQ(captured.err(), "Return code 26, system error code 5\n50% %s\n");
}

TEST(CapturedOutput, LongTextsArriveWhole)
{
    CapturedOutput captured;
    // 5000 characters is longer than any small fixed buffer, so a formatter that truncated would
    // fail this comparison.
    std::string line(5000, 'x');
    out_printf("[%s] %d\n", line.c_str(), 7);
    EXPECT_EQ(captured.out(), "[" + line + "] 7\n");
}

TEST(CapturedOutput, NestedCapturesGiveTheOuterOneBackWhenTheyEnd)
{
    CapturedOutput outer;
    out_puts("before ");
    {
        CapturedOutput inner;
        out_puts("inside");
        // The inner capture sees only what was printed while it lived; "inside" must never reach
        // the outer one.
        EXPECT_EQ(inner.text(), "inside");
    }
    out_puts("after");
    EXPECT_EQ(outer.text(), "before after");
}

// A server checks files on several threads: each capture sees only its own thread.
TEST(CapturedOutput, EachThreadPrintsToItsOwnSink)
{
    CapturedOutput here;
    std::string there;
    // The other thread makes its own capture; without per-thread sinks the 'a' and 'b' runs would
    // mix.
    std::thread other([&there] {
        CapturedOutput captured;
        for (int i = 0; i < 200; ++i) out_puts("b");
        there = captured.text();
    });
    for (int i = 0; i < 200; ++i) out_puts("a");
    other.join();
    EXPECT_EQ(here.text(), std::string(200, 'a'));
    EXPECT_EQ(there, std::string(200, 'b'));
}

TEST(FileOutput, StandardStreamsGoThroughTheSinkOtherFilesAreWritten)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    CapturedOutput captured;
    // stdout and stderr go through the sink, so they show up in the capture; any other FILE is
    // written directly and never reaches it.
    file_printf(stdout, "%d out\n", 1);
    file_puts(stderr, "err\n");
    file_printf(file, "%s in the file\n", "text");
    file_putc(file, '!');
    EXPECT_EQ(captured.text(), "1 out\nerr\n");
    EXPECT_EQ(captured.err(), "err\n");
    // The writes left the position at the end of the file, so it is rewound before reading back.
    std::rewind(file);
    char back[64] = {};
    std::size_t n = std::fread(back, 1, sizeof back - 1, file);
    std::fclose(file);
    EXPECT_EQ(std::string(back, n), "text in the file\n!");
}

TEST(ConsoleInput, IsStandardInputUntilAnotherStreamIsNamed)
{
    EXPECT_EQ(console_input(), stdin);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // set_console_input returns the stream it replaces; passing nullptr restores stdin, as the
    // next two checks show.
    EXPECT_EQ(set_console_input(file), stdin);
    EXPECT_EQ(console_input(), file);
    EXPECT_EQ(set_console_input(nullptr), file);
    EXPECT_EQ(console_input(), stdin);
    std::fclose(file);
}

}  // namespace

}  // namespace orvhost
