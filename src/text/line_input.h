// Line input in fixed pieces, the way every text reader of orvhost takes its lines.
#pragma once

#include <cstddef>
#include <cstdio>

#include "console/console.h"

namespace orvhost {

// Where a reader takes its text from: an open file, or text already in memory (the
// workbench checks an editor's text before it is saved). Both give the same bytes to the
// same reader, so a file and its text get the same messages and the same result.
class LineSource {
public:
    explicit LineSource(std::FILE* fp) : fp_(fp) {}
    LineSource(const char* text, std::size_t len) : text_(text), len_(text != nullptr ? len : 0) {}

    // The next byte as an unsigned char, or EOF.
    int get()
    {
        if (fp_ != nullptr) return std::getc(fp_);
        return pos_ < len_ ? static_cast<unsigned char>(text_[pos_++]) : EOF;
    }
    // Gives back the byte get returned last (never EOF).
    void unget(int c)
    {
        if (fp_ != nullptr)
            std::ungetc(c, fp_);
        else if (pos_ > 0)
            --pos_;
    }
    // True when reading the file failed (text in memory never fails).
    bool failed() const { return fp_ != nullptr && std::ferror(fp_) != 0; }
    std::FILE* file() const { return fp_; }

private:
    std::FILE* fp_ = nullptr;
    const char* text_ = nullptr;
    std::size_t len_ = 0;
    std::size_t pos_ = 0;
};

// Reads one piece of a line into buf: at most size - 1 characters, stopping after a line
// feed. A carriage return directly before a line feed is dropped, as a text-mode read does
// on Windows, so the line end is always a lone '\n'. The buffer is always NUL-terminated.
// Returns the number of characters stored (NUL bytes of the input included), or -1 at end
// of input (or on a read error) when nothing was read.
int read_piece(std::FILE* fp, char* buf, std::size_t size);
int read_piece(LineSource& source, char* buf, std::size_t size);

// Removes a final line feed. Returns the length of the remaining text.
std::size_t strip_line_end(char* line);

// Reads an answer to a question: the first piece of the line goes into buf (line end
// removed), and the rest of an over-long line is read and discarded so that it can never
// be taken for the next command. Returns -1 at end of input, else the length kept.
int read_answer(std::FILE* fp, char* buf, std::size_t size);

// Skips a UTF-8 byte order mark (EF BB BF) at the current position of fp, which Windows
// editors put at the start of a file saved as UTF-8; anything else is left to be read.
// Call it once, before the first line of a file.
void skip_byte_order_mark(std::FILE* fp);
void skip_byte_order_mark(LineSource& source);

// Whether lines typed at the console are shown again on standard output: with standard
// input a script, the output then reads like the session it stands for. Off at the start.
void set_input_echo(bool on);

// Shows len characters of a line read from the console when set_input_echo said so, with a
// line feed behind them when they lack one. read_answer does this for every answer.
void echo_input(const char* text, std::size_t len);

// Prints question and reads its answer from the console's input source: the same stream the
// command loop reads, so that a script's answers are taken as answers. The question
// listener hears of it, with its kind and its whole text, before the answer is read.
int ask(QuestionKind kind, const char* question, char* buf, std::size_t size);

// Opens a file of lines for reading as text. A directory is refused (nullptr), as the
// Windows C library refuses it, rather than opened on POSIX to fail at its first read.
std::FILE* open_text_file(const char* name);

}  // namespace orvhost
