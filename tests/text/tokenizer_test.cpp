/*
 * Tests for Tokenizer, whose next call takes its separator set each time, skips leading separators
 * and consumes one separator after the word, and for match_word's case-insensitive prefix
 * matching.
 */
#include "text/tokenizer.h"

#include <gtest/gtest.h>
#include <string>

namespace orvhost {

TEST(Tokenizer, EachWordUsesItsOwnSeparatorsAndConsumesOneSeparator)
{
    char line[] = "configure  my file.cfg,extra";
    Tokenizer tok(line);
    // The word ends at the first space and consumes it.
    EXPECT_STREQ(tok.next(", \t"), "configure");
    // The word ended at the first space; the file name keeps the second one.
    EXPECT_STREQ(tok.next(",\t"), " my file.cfg");
    EXPECT_STREQ(tok.next(",\t"), "extra");
    EXPECT_EQ(tok.next(",\t"), nullptr);
    EXPECT_EQ(tok.next(",\t"), nullptr);
}

TEST(Tokenizer, OnlySeparatorsGiveNoWordAndOffsetsCountFromTheLineStart)
{
    char blank[] = " ,\t, ";
    Tokenizer empty(blank);
    EXPECT_EQ(empty.next(", \t"), nullptr);

    char line[] = "ssid ; 5";
    Tokenizer tok(line);
    tok.next(" \t,");
    char* arg = tok.next("#/; \t,");
    ASSERT_NE(arg, nullptr);
    EXPECT_STREQ(arg, "5");
    // 7 is the index of '5' in "ssid ; 5".
    EXPECT_EQ(tok.offset(arg), 7u);
}

TEST(Tokenizer, PrefixMatchingIsCaseInsensitiveAndReportsAmbiguity)
{
    static const char* const names[] = {"configure", "connect", "dconfigure", "x"};
    auto name_of = [](const char* n) { return n; };
    EXPECT_EQ(match_word("CONF", names, name_of), 0);
    EXPECT_EQ(match_word("conn", names, name_of), 1);
    // "con" is a prefix of both configure and connect; "connects" is longer than any name; "X"
    // matches the one-letter name exactly.
    EXPECT_EQ(match_word("con", names, name_of), MATCH_AMBIGUOUS);
    EXPECT_EQ(match_word("connects", names, name_of), MATCH_NONE);
    EXPECT_EQ(match_word("X", names, name_of), 3);
}

}  // namespace orvhost
