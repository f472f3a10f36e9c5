/*
 * Splits a line in place into NUL-terminated words, and compares words with names by ASCII
 * case-insensitive prefix.
 */
#include "text/tokenizer.h"

#include <cstring>

namespace orvhost {

char* Tokenizer::next(const char* separators)
{
    if (next_ == nullptr) return nullptr;
    char* p = next_ + std::strspn(next_, separators);
    // When only separators remain, the cursor moves to the terminating NUL, so consumed() then
    // covers the whole line.
    if (*p == '\0') {
        next_ = p;
        return nullptr;
    }
    char* end = p + std::strcspn(p, separators);
    if (*end != '\0') {
        *end = '\0';
        next_ = end + 1;
    } else {
        next_ = end;
    }
    return p;
}

static char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_prefix_nocase(const char* word, const char* name)
{
    for (; *word != '\0'; ++word, ++name) {
        if (*name == '\0' || lower(*word) != lower(*name)) return false;
    }
    return true;
}

}  // namespace orvhost
