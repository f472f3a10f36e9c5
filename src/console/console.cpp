/*
 * Routes every printed piece to one sink: the calling thread's installed sink, or else the
 * terminal sink, which writes straight to standard output or standard error. Formatted prints are
 * rendered whole before one write, and the file_ writers send standard output and standard error
 * through the same sink while writing other files directly. CapturedOutput installs itself on
 * construction and restores the sink it replaced on destruction, so nested captures must end in
 * reverse order. The input stream, both listeners and the fatal handler are plain globals shared
 * by all threads, unlike the sink.
 */
#include "console/console.h"

#include <cstdarg>

namespace orvhost {

namespace {

// Prompts end without a line end and must show at once, and the two streams must reach a
// terminal in the order they were written: main makes both unbuffered, and each piece goes
// out in one call.
class TerminalSink final : public ConsoleSink {
public:
    void write(ConsoleStream stream, const char* text, std::size_t len) override
    {
        std::fwrite(text, 1, len, stream == ConsoleStream::out ? stdout : stderr);
    }
};

TerminalSink terminal;
// Per thread, so a capture on one thread never sees another thread's prints; null selects the
// terminal sink.
thread_local ConsoleSink* current_sink = nullptr;

// Null means standard input, which console_input resolves.
std::FILE* input = nullptr;
QuestionListener question_listener = nullptr;
ProgressListener progress_listener = nullptr;
FatalHandler fatal_handler_in_use = nullptr;

ConsoleSink& sink() { return current_sink != nullptr ? *current_sink : terminal; }

// The whole text of one print, formatted before it goes anywhere: a sink receives it in
// one piece.
template <typename Put>
void vformat(Put put, const char* format, std::va_list args)
{
    char small[512];
    std::va_list again;
    // The first vsnprintf consumes args, so this copy is kept for a second pass when the text does
    // not fit.
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    // n is the full length without the NUL: up to 511 fits small, and 512 or more is rendered
    // again into a string of n + 1 bytes, e.g. n 600 gives 601 bytes and a write of 600.
    if (static_cast<std::size_t>(n) < sizeof small) {
        put(small, static_cast<std::size_t>(n));
    } else {
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        put(big.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
}

void vprint(ConsoleStream stream, const char* format, std::va_list args)
{
    vformat([stream](const char* text, std::size_t len) { sink().write(stream, text, len); }, format, args);
}

}  // namespace

void out_printf(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    vprint(ConsoleStream::out, format, args);
    va_end(args);
}

void out_vprintf(const char* format, std::va_list args) { vprint(ConsoleStream::out, format, args); }

void err_printf(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    vprint(ConsoleStream::err, format, args);
    va_end(args);
}

void out_puts(const char* text) { sink().write(ConsoleStream::out, text, std::char_traits<char>::length(text)); }
void out_write(const char* text, std::size_t len) { sink().write(ConsoleStream::out, text, len); }
void out_putc(char c) { sink().write(ConsoleStream::out, &c, 1); }
void err_puts(const char* text) { sink().write(ConsoleStream::err, text, std::char_traits<char>::length(text)); }

void file_write(std::FILE* file, const char* text, std::size_t len)
{
    // Chosen by comparing the pointer, so only the standard stream objects themselves go through
    // the sink.
    if (file == stdout)
        sink().write(ConsoleStream::out, text, len);
    else if (file == stderr)
        sink().write(ConsoleStream::err, text, len);
    else
        std::fwrite(text, 1, len, file);
}

void file_printf(std::FILE* file, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    vformat([file](const char* text, std::size_t len) { file_write(file, text, len); }, format, args);
    va_end(args);
}

void file_puts(std::FILE* file, const char* text) { file_write(file, text, std::char_traits<char>::length(text)); }
void file_putc(std::FILE* file, char c) { file_write(file, &c, 1); }

ConsoleSink* set_console_sink(ConsoleSink* sink)
{
    ConsoleSink* previous = current_sink;
    current_sink = sink;
    return previous;
}

CapturedOutput::CapturedOutput() : previous_(set_console_sink(this)) {}

// Restores the sink seen at construction, whatever was installed in between.
CapturedOutput::~CapturedOutput() { set_console_sink(previous_); }

void CapturedOutput::write(ConsoleStream stream, const char* text, std::size_t len)
{
    // all_ keeps both streams interleaved in print order, and the per-stream string gets the same
    // bytes.
    all_.append(text, len);
    (stream == ConsoleStream::out ? out_ : err_).append(text, len);
}

void CapturedOutput::clear()
{
    all_.clear();
    out_.clear();
    err_.clear();
}

std::FILE* console_input() { return input != nullptr ? input : stdin; }

std::FILE* set_console_input(std::FILE* in)
{
    // The resolved stream, never null, so passing it back later reinstates standard input by
    // pointer rather than by null.
    std::FILE* previous = console_input();
    input = in;
    return previous;
}

void set_question_listener(QuestionListener listener) { question_listener = listener; }

void notify_question(QuestionKind kind, const char* text)
{
    if (question_listener != nullptr) question_listener(kind, text);
}

void set_progress_listener(ProgressListener listener) { progress_listener = listener; }

void notify_progress(const char* operation, long done, long total)
{
    if (progress_listener != nullptr) progress_listener(operation, done, total);
}

FatalHandler set_fatal_handler(FatalHandler handler)
{
    FatalHandler previous = fatal_handler_in_use;
    fatal_handler_in_use = handler;
    return previous;
}

FatalHandler fatal_handler() { return fatal_handler_in_use; }

}  // namespace orvhost
