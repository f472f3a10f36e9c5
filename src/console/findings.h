// What a file parser finds wrong, as a record: the line it concerns, the code of the fault
// and the message text. The console prints a finding exactly as orvhost always has; a
// finding sink (the workbench's live check) gets the same record, so nobody reads the
// printed text back to learn which line failed and why.
#pragma once

#include <string>

#include "console/console.h"

namespace orvhost {

struct Finding {
    int line = 0;       // the file's line, counted from 1; 0 for a finding about the whole file
    int code = 0;       // the parser's result for the fault; 0 for a reader's detail (an angle)
    std::string text;   // the message as printed, without its bells and line end
    std::string quoted;        // the faulty line, when the message shows it on a line of its own
    bool alarm = true;         // printed behind two bells
    bool quotes_line = false;  // quoted is printed (even when empty)
};

class FindingSink {
public:
    virtual ~FindingSink() = default;
    virtual void found(const Finding& finding) = 0;
};

// Installs sink for the calling thread and returns the one it replaces (nullptr: none).
FindingSink* set_finding_sink(FindingSink* sink);

// The one way a finding is reported: printed through the console (two bells when alarm,
// the text, a line end, then the quoted line and a line end when there is one) and handed
// to the thread's finding sink.
void report_finding(const Finding& finding);

// The same with a printf format for the text.
void report_finding(int line, int code, const char* format, ...) ORV_PRINTF(3, 4);

// The line the parser is reading on this thread, for the readers below it (the angle
// parser) that report details without knowing the line. Set for as long as it lives.
class FindingLine {
public:
    explicit FindingLine(int line);
    ~FindingLine();
    FindingLine(const FindingLine&) = delete;
    FindingLine& operator=(const FindingLine&) = delete;
    static int current();

private:
    int previous_;
};

// printf into a string; the text is never cut.
std::string format_text(const char* format, ...) ORV_PRINTF(1, 2);
std::string vformat_text(const char* format, std::va_list args) ORV_PRINTF(1, 0);

}  // namespace orvhost
