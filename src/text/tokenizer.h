// Cutting a line into words, each word with its own set of separators.
#pragma once

#include <cstddef>

namespace orvhost {

// Works like strtok on a private cursor: separators of the given set before the word are
// skipped, the word runs up to the next separator of that set, that one separator is
// overwritten with NUL and consumed, and the next word is searched right behind it.
// Each call may use a different separator set.
class Tokenizer {
public:
    explicit Tokenizer(char* line) : start_(line), next_(line) {}

    // The next word, or nullptr when only separators (or nothing) remain.
    char* next(const char* separators);

    // Offset of a word returned by next() from the start of the line.
    std::size_t offset(const char* word) const { return static_cast<std::size_t>(word - start_); }

    // Offset from the start of the line of what next() has not yet passed over.
    std::size_t consumed() const { return static_cast<std::size_t>(next_ - start_); }

private:
    char* start_;
    char* next_;
};

// True when word, compared without regard to letter case, is the beginning of name
// (the whole name included). An empty word is the beginning of every name.
bool is_prefix_nocase(const char* word, const char* name);

enum : int { MATCH_NONE = -1, MATCH_AMBIGUOUS = -2 };

// Looks a word up in a table by case-insensitive prefix: returns the index of the only
// matching row, MATCH_NONE, or MATCH_AMBIGUOUS as soon as a second row matches. An exact
// match gets no preference over other matches.
template <class Row, std::size_t N, class NameOf>
int match_word(const char* word, const Row (&table)[N], NameOf name_of)
{
    int found = MATCH_NONE;
    for (std::size_t i = 0; i < N; ++i) {
        if (!is_prefix_nocase(word, name_of(table[i]))) continue;
        if (found != MATCH_NONE) return MATCH_AMBIGUOUS;
        found = static_cast<int>(i);
    }
    return found;
}

}  // namespace orvhost
