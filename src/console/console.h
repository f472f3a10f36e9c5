// The console seam: everything orvhost prints goes out through one sink and every answer it
// reads comes from one input source, so that another face (a test, the workbench) can take
// the place of the terminal without the commands knowing. The console's sink is standard
// output and standard error, unbuffered, and its source standard input; a fatal fault ends
// through one handler. This is the bottom floor: it depends on nothing of orvhost.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace orvhost {

// The compiler checks every format against its arguments; user text is always an argument.
#if defined(__MINGW32__)
#define ORV_PRINTF(format_index, first_arg) __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_arg)))
#else
#define ORV_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#endif

enum class ConsoleStream { out, err };

// Where printed text goes. A sink sees the text in the order it was printed, each piece
// once, exactly as the terminal would receive it.
class ConsoleSink {
public:
    virtual ~ConsoleSink() = default;
    virtual void write(ConsoleStream stream, const char* text, std::size_t len) = 0;
};

// Standard output.
void out_printf(const char* format, ...) ORV_PRINTF(1, 2);
void out_vprintf(const char* format, std::va_list args) ORV_PRINTF(1, 0);
void out_puts(const char* text);  // the text as it is, without a line end added
void out_putc(char c);
void out_write(const char* text, std::size_t len);
// Standard error.
void err_printf(const char* format, ...) ORV_PRINTF(1, 2);
void err_puts(const char* text);

// For the few writers that take the stream to write to: standard output and standard error
// go through the sink like everything else, any other file is written directly.
void file_printf(std::FILE* file, const char* format, ...) ORV_PRINTF(2, 3);
void file_puts(std::FILE* file, const char* text);
void file_putc(std::FILE* file, char c);
void file_write(std::FILE* file, const char* text, std::size_t len);

// Installs sink for the calling thread and returns the one it replaces; nullptr stands for
// the console. Each thread has its own, so that a server checking a file on one thread
// never catches what another prints.
ConsoleSink* set_console_sink(ConsoleSink* sink);

// Captures everything printed on this thread while it lives, in place of the console.
class CapturedOutput final : public ConsoleSink {
public:
    CapturedOutput();
    ~CapturedOutput() override;
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    void write(ConsoleStream stream, const char* text, std::size_t len) override;

    const std::string& text() const { return all_; }  // both streams, in the order printed
    const std::string& out() const { return out_; }   // standard output alone
    const std::string& err() const { return err_; }   // standard error alone
    void clear();

private:
    ConsoleSink* previous_;
    std::string all_, out_, err_;
};

// The stream that command lines and the answers to questions are read from: standard
// input until set_console_input names another (nullptr restores standard input). Returns
// the stream it replaces.
std::FILE* console_input();
std::FILE* set_console_input(std::FILE* in);

// Told just before a command reads the answer to a question, with the question's whole
// text as it was printed. Null: nobody is told.
enum class QuestionKind { yes_no, enter };
using QuestionListener = void (*)(QuestionKind kind, const char* text);
void set_question_listener(QuestionListener listener);
void notify_question(QuestionKind kind, const char* text);

// Told by the code that counts an operation's steps (the download's acknowledged packets,
// the firmware update's acknowledged records) after each one, with the total it knows.
// Null: nobody is told.
using ProgressListener = void (*)(const char* operation, long done, long total);
void set_progress_listener(ProgressListener listener);
void notify_progress(const char* operation, long done, long total);

// What a fatal fault does after its report. Null (the start) is the console's way: pause 5
// seconds, so that the text can be read on a window that closes with the program, then end
// with status 3. A handler that returns is followed by the end of the process with status 3
// all the same; a test may throw from it. Returns the handler it replaces.
using FatalHandler = void (*)(int code);
FatalHandler set_fatal_handler(FatalHandler handler);
FatalHandler fatal_handler();

}  // namespace orvhost
