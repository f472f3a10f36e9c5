// Files written by srecord's srec_cat, an independent Intel HEX writer: every one must
// verify with the right record count, and every one-character corruption of a record
// line must be refused.
#include "console/console.h"
#include "firmware/hex_verify.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace orvhost {

namespace {

// Describes one srec_cat run: a label that also names the test instance, the input arguments, and
// the output options, which are placed after "-o - -intel".
struct Generated {
    const char* name;
    std::vector<std::string> args;  // srec_cat arguments before "-o - -intel"
    std::vector<std::string> output_options;
};

// Builds the command line in a fixed order: the srec_cat binary, the input arguments, "-o -
// -intel", then the output options. It runs the command with empty standard input and returns what
// it wrote to standard output. A nonzero exit status fails the test and shows the error text.
// Without SREC_CAT_BIN the result is an empty string, but the fixture skips first, so that string
// is never verified.
std::string srec_cat([[maybe_unused]] const Generated& g)
{
#ifndef SREC_CAT_BIN
    return "";
#else
    std::vector<std::string> argv{SREC_CAT_BIN};
    argv.insert(argv.end(), g.args.begin(), g.args.end());
    for (const char* word : {"-o", "-", "-intel"}) argv.emplace_back(word);
    argv.insert(argv.end(), g.output_options.begin(), g.output_options.end());
    auto run = testsupport::run_program(argv, "");
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
#endif
}

// std::getline splits the text at '\n', so a last line with no line end is still kept and a
// trailing newline adds no empty entry. A '\r' stays inside its line.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Writes the bytes to an anonymous temporary file and passes the stream on without rewinding it;
// inhexverify rewinds the stream itself. The inner scope ends the capture before fclose, so
// verifier messages never reach the test log.
int verify_quietly(const std::string& bytes)
{
    std::FILE* fp = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    int result;
    {
        CapturedOutput quiet;
        result = inhexverify(fp);
    }
    std::fclose(fp);
    return result;
}

// The entries vary the record length through -obs, cross a 64 KiB boundary, add start addresses,
// and use 16-bit addresses, so each one gives the verifier a different mix of record types and
// lengths.
const Generated files[] = {
    {"text 32-byte records", {"-generate", "0", "0x400", "-repeat-string", "Orvandelle firmware"}, {}},
    {"16-byte records across a 64 KiB boundary with a start address",
     {"-generate", "0xFFC0", "0x10100", "-repeat-data", "1", "2", "3", "-execution-start-address=0x10004"},
     {"-obs=16"}},
    {"128-byte records", {"-generate", "0x2000", "0x2400", "-constant", "0xA5"}, {"-obs=128"}},
    {"16-bit addresses, start address in the end record",
     {"-generate", "0", "0x100", "-constant", "0x3C", "-execution-start-address=0x1234"},
     {"-address-length=2"}},
};

class ThirdParty : public testing::TestWithParam<Generated> {
protected:
    // Skips every instance when srec_cat was not found at build time, so no test runs on the empty
    // text that srec_cat() returns in that case.
    void SetUp() override
    {
#ifndef SREC_CAT_BIN
        GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
#endif
    }
};

TEST_P(ThirdParty, VerifiesWithItsRecordCount)
{
    std::string text = srec_cat(GetParam());
    int records = 0;
    // Counts only lines that begin with ':', because a successful verify returns the number of
    // record lines. Requiring more than two makes sure srec_cat produced real output.
    for (const auto& line : lines_of(text)) records += !line.empty() && line[0] == ':';
    ASSERT_GT(records, 2);
    EXPECT_EQ(verify_quietly(text), records);
}

TEST_P(ThirdParty, EveryOneCharacterCorruptionIsRefused)
{
    auto lines = lines_of(srec_cat(GetParam()));
    for (std::size_t n = 0; n < lines.size(); ++n) {
        // Starts at position 1 so the ':' stays in place and the line is still taken for a record.
        for (std::size_t pos = 1; pos < lines[n].size(); ++pos) {
            char original = lines[n][pos];
            // Another hex digit changes one pair's value; a stray letter is read leniently.
            for (char bad : {original == '0' ? '8' : '0', 'G'}) {
                // Copies the whole file for each character so that exactly one character differs
                // from the srec_cat output. Every line is then rejoined with '\n'.
                auto corrupted = lines;
                corrupted[n][pos] = bad;
                std::string text;
                for (const auto& l : corrupted) text += l + "\n";
                // Any result below 1 counts as refused, because the verifier reports faults as
                // negative codes and success as a positive record count.
                ASSERT_LT(verify_quietly(text), 1) << "line " << n + 1 << " position " << pos << " as " << bad;
            }
        }
    }
}

// Lets gtest show the entry's label instead of a byte dump of the struct.
void PrintTo(const Generated& g, std::ostream* os) { *os << g.name; }

// Creates one instance of each test for every entry in files.
INSTANTIATE_TEST_SUITE_P(SrecCat, ThirdParty, testing::ValuesIn(files));

}  // namespace

}  // namespace orvhost
