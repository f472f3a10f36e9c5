// The block reader must hand out exactly the pieces that a plain 512-byte line read gives:
// line numbers in messages, and what is sent to the device, depend on it.
#include "firmware/hex_verify.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "text/line_input.h"

namespace orvhost {

namespace {

std::FILE* stream_of(const std::string& bytes)
{
    std::FILE* fp = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::rewind(fp);
    return fp;
}

std::vector<std::string> by_line_reads(const std::string& bytes)
{
    std::FILE* fp = stream_of(bytes);
    std::vector<std::string> out;
    char buf[HEX_LINE_SIZE];
    int n;
    while ((n = read_piece(fp, buf, sizeof buf)) >= 0) {
        std::string piece(buf, static_cast<std::size_t>(n));
        if (!piece.empty() && piece.back() == '\n') piece.pop_back();
        out.push_back(piece);
    }
    std::fclose(fp);
    return out;
}

std::vector<std::string> by_block_reader(const std::string& bytes)
{
    std::FILE* fp = stream_of(bytes);
    std::vector<std::string> out;
    {
        HexLineReader reader(fp);
        const char* text;
        int len;
        while (reader.next(text, len)) out.emplace_back(text, static_cast<std::size_t>(len));
        EXPECT_FALSE(reader.failed());
    }
    std::fclose(fp);
    return out;
}

TEST(HexLineReader, SamePiecesAsALineReadAtTheEdges)
{
    const std::string cases[] = {
        "",
        "\n",
        ":00000001FF",
        ":00000001FF\r\n\r\n",
        "a\rb\r\r\nc\r",
        std::string("x\0y\n\0\n", 6),
        std::string(510, 'a') + "\r\n" + "b\n",  // the line end fills the last place
        std::string(511, 'a') + "\r\n",          // the line end is a piece of its own
        std::string(511, 'a') + "\n",
        std::string(510, 'a') + "\rz\n",
        std::string(512, 'a'),
        std::string(1022, 'a') + "\r",
        std::string(100000, '0') + "\n:",
    };
    for (const auto& bytes : cases) EXPECT_EQ(by_block_reader(bytes), by_line_reads(bytes)) << bytes.size() << " bytes";
}

TEST(HexLineReader, SamePiecesAsALineReadAcrossBlocks)
{
    // Lines of every length up to three pieces, with every kind of line end, over several
    // of the reader's blocks.
    std::mt19937 random(7);
    std::string bytes;
    const char* ends[] = {"\n", "\r\n", "\r", "\r\r\n", ""};
    while (bytes.size() < 600000) {
        std::size_t length = random() % 1600;
        for (std::size_t i = 0; i < length; ++i) bytes += "0123456789ABCDEF:\r\0"[random() % 19];
        bytes += ends[random() % 5];
    }
    EXPECT_EQ(by_block_reader(bytes), by_line_reads(bytes));
}

}  // namespace

}  // namespace orvhost
