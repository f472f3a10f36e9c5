/*
 * Builds the printed form of a finding in one string so it reaches the console as a single write,
 * then hands the same record to the calling thread's finding sink. The sink and the current parser
 * line are thread-local, and FindingLine saves the previous line and restores it when it goes, so
 * nested readers unwind correctly.
 */
#include "console/findings.h"

#include <cstdarg>
#include <cstdio>

namespace orvhost {

namespace {
thread_local FindingSink* finding_sink = nullptr;
thread_local int finding_line = 0;
}  // namespace

FindingSink* set_finding_sink(FindingSink* sink)
{
    FindingSink* previous = finding_sink;
    finding_sink = sink;
    return previous;
}

void report_finding(const Finding& finding)
{
    std::string printed;
    printed.reserve(finding.text.size() + finding.quoted.size() + 4);
    if (finding.alarm) printed += "\a\a";
    printed += finding.text;
    printed += '\n';
    if (finding.quotes_line) {
        printed += finding.quoted;
        printed += '\n';
    }
    out_write(printed.data(), printed.size());
    if (finding_sink != nullptr) finding_sink->found(finding);
}

void report_finding(int line, int code, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    // Positional fields: line, code, text, an empty quoted line, alarm on, no quoted line printed.
    Finding finding{line, code, vformat_text(format, args), {}, true, false};
    va_end(args);
    report_finding(finding);
}

FindingLine::FindingLine(int line) : previous_(finding_line) { finding_line = line; }
FindingLine::~FindingLine() { finding_line = previous_; }
int FindingLine::current() { return finding_line; }

std::string vformat_text(const char* format, std::va_list args)
{
    std::va_list copy;
    // The copy is consumed by the measuring pass, leaving args untouched for the second pass when
    // the text needs 256 bytes or more.
    va_copy(copy, args);
    char small[256];
    int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0) return {};
    if (static_cast<std::size_t>(needed) < sizeof small) return std::string(small, static_cast<std::size_t>(needed));
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    // Drops the NUL that vsnprintf wrote into the extra byte.
    text.resize(static_cast<std::size_t>(needed));
    return text;
}

std::string format_text(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string text = vformat_text(format, args);
    va_end(args);
    return text;
}

}  // namespace orvhost
