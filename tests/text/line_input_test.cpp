/*
 * Pins down how the line readers behave: read_piece splits long lines and drops only a CR before
 * an LF, read_answer discards the rest of an overlong answer, skip_byte_order_mark skips a mark
 * only at the start, and open_text_file refuses directories. Every reader gets exact bytes from a
 * temporary stream, and the byte-order-mark test also feeds them through a pipe, which cannot
 * seek.
 */
#include "text/line_input.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvhost {

namespace {

// A temporary stream holding the given bytes.
std::FILE* stream_of(const std::string& bytes)
{
    // tmpfile gives a read-write stream that is removed when it is closed.
    std::FILE* fp = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::rewind(fp);
    return fp;
}

// Calls read_piece until it returns a negative count and collects each piece by its returned
// length.
std::vector<std::string> pieces(const std::string& bytes, std::size_t size)
{
    std::FILE* fp = stream_of(bytes);
    std::vector<std::string> out;
    std::vector<char> buf(size);
    int n;
    while ((n = read_piece(fp, buf.data(), size)) >= 0) out.emplace_back(buf.data(), static_cast<std::size_t>(n));
    std::fclose(fp);
    return out;
}

}  // namespace

TEST(LineInput, LongLinesArriveInPiecesWithoutLosingACharacter)
{
    // With a 256-byte buffer a piece holds at most 255 characters, so 600 = 255 + 255 + 90; the
    // line feed ends the third piece, and the final "b" without one comes last.
    std::string long_line(600, 'a');
    auto got = pieces(long_line + "\nb", 256);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], std::string(255, 'a'));
    EXPECT_EQ(got[1], std::string(255, 'a'));
    EXPECT_EQ(got[2], std::string(90, 'a') + "\n");
    EXPECT_EQ(got[3], "b");
}

TEST(LineInput, CarriageReturnBeforeLineFeedIsDroppedAndOthersKept)
{
    // Only the CR before the LF is dropped; CRs elsewhere stay inside the line.
    auto got = pieces("one\r\ntwo\rthree\r", 256);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "one\n");
    EXPECT_EQ(got[1], "two\rthree\r");
}

TEST(LineInput, AnswersDiscardTheRestOfAnOverlongLine)
{
    std::FILE* fp = stream_of("y" + std::string(100, 'z') + "\nnext\n");
    char buf[40];
    // The 40-byte buffer holds 39 characters and a terminator; the other 62 'z' and the line feed
    // are discarded, so the next call reads "next", and end of input gives -1.
    EXPECT_EQ(read_answer(fp, buf, sizeof buf), 39);
    EXPECT_EQ(buf[0], 'y');
    EXPECT_EQ(read_answer(fp, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "next");
    EXPECT_EQ(read_answer(fp, buf, sizeof buf), -1);
    std::fclose(fp);
}

TEST(LineInput, AByteOrderMarkIsSkippedAndAnyOtherStartIsKept)
{
    const std::string bom = "\xEF\xBB\xBF";
    struct {
        std::string bytes;
        std::string rest;
    } cases[] = {
        {bom + "call AB1CD\n", "call AB1CD\n"},
        {bom, ""},
        {"call\n", "call\n"},
        // Text that opens like a mark but is none stays whole, whichever byte differs.
        {"\xEF\xBB" "A\n", "\xEF\xBB" "A\n"},
        {"\xEF" "A\n", "\xEF" "A\n"},
        {"\xEF", "\xEF"},
        {"\xEF\xBB", "\xEF\xBB"},
        // Only the mark at the start is skipped.
        {bom + bom, bom},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // A file seeks back; a pipe gets the bytes pushed back.
        std::FILE* file = stream_of(c.bytes);
        std::FILE* pipe = nullptr;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        ::close(fds[1]);
        pipe = ::fdopen(fds[0], "r");
        // Each case is checked on both streams, and each is closed after its check.
        for (std::FILE* fp : {file, pipe}) {
            skip_byte_order_mark(fp);
            std::string rest;
            for (int ch; (ch = std::getc(fp)) != EOF;) rest += static_cast<char>(ch);
            EXPECT_EQ(rest, c.rest);
            std::fclose(fp);
        }
    }
}

// Every file reader refuses a directory the same way, whatever the C library would do with it.
TEST(OpenTextFile, RefusesDirectoriesAndMissingFilesAndOpensFiles)
{
    const testsupport::TempDir dir("open-text-file");
    // A directory whose name looks like a configuration file.
    std::filesystem::create_directories(dir.file("sub.cfg"));
    const std::string file = dir.write("lines.txt", "one\n");

    EXPECT_EQ(open_text_file(dir.file("sub.cfg").c_str()), nullptr);
    EXPECT_EQ(open_text_file(dir.file("missing.txt").c_str()), nullptr);
    std::FILE* in = open_text_file(file.c_str());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(std::fgetc(in), 'o');
    std::fclose(in);
}

}  // namespace orvhost
