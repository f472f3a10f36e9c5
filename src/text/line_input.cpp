#include "text/line_input.h"

#include <filesystem>
#include <system_error>

#include <cstring>

#include "console/console.h"

namespace orvhost {

namespace {

bool input_echo = false;

}  // namespace

int read_piece(LineSource& source, char* buf, std::size_t size)
{
    if (buf == nullptr || size == 0) return -1;
    buf[0] = '\0';
    if (size < 2) return -1;

    std::size_t n = 0;
    bool got_any = false;
    while (n + 1 < size) {
        int c = source.get();
        if (c == EOF) break;
        got_any = true;
        if (c == '\r') {
            int next = source.get();
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                source.unget(next);
            }
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[n] = '\0';
    return got_any ? static_cast<int>(n) : -1;
}

int read_piece(std::FILE* fp, char* buf, std::size_t size)
{
    if (fp == nullptr) {
        if (buf != nullptr && size > 0) buf[0] = '\0';
        return -1;
    }
    LineSource source(fp);
    return read_piece(source, buf, size);
}

std::size_t strip_line_end(char* line)
{
    std::size_t len = std::strlen(line);
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    return len;
}

int read_answer(std::FILE* fp, char* buf, std::size_t size)
{
    int n = read_piece(fp, buf, size);
    if (n < 0) return -1;
    echo_input(buf, static_cast<std::size_t>(n));
    bool complete = n > 0 && buf[n - 1] == '\n';
    if (!complete) {
        int c;
        while ((c = std::getc(fp)) != EOF && c != '\n') {
        }
    }
    return static_cast<int>(strip_line_end(buf));
}

void skip_byte_order_mark(std::FILE* fp)
{
    if (fp == nullptr) return;
    int first = std::getc(fp);
    if (first != 0xEF) {
        if (first != EOF) std::ungetc(first, fp);
        return;
    }
    // A first byte of EF that opens no mark belongs to the text: the stream goes back to
    // where it was. A file can seek back; a pipe cannot, and there the bytes are pushed
    // back in reverse order (the C library of glibc takes more than one back).
    long start = std::ftell(fp);
    int second = std::getc(fp);
    int third = second == 0xBB ? std::getc(fp) : EOF;
    if (second == 0xBB && third == 0xBF) return;
    if (start >= 1 && std::fseek(fp, start - 1, SEEK_SET) == 0) return;
    if (third != EOF) std::ungetc(third, fp);
    if (second != EOF) std::ungetc(second, fp);
    std::ungetc(first, fp);
}

void skip_byte_order_mark(LineSource& source)
{
    if (source.file() != nullptr) {
        skip_byte_order_mark(source.file());
        return;
    }
    // Text in memory: the mark is skipped only whole; anything else is read from the start.
    int first = source.get();
    int second = first == 0xEF ? source.get() : EOF;
    int third = second == 0xBB ? source.get() : EOF;
    if (third == 0xBF) return;
    if (third != EOF) source.unget(third);
    if (second != EOF) source.unget(second);
    if (first != EOF) source.unget(first);
}

void set_input_echo(bool on) { input_echo = on; }

void echo_input(const char* text, std::size_t len)
{
    if (!input_echo) return;
    out_write(text, len);
    if (len == 0 || text[len - 1] != '\n') out_puts("\n");
}

int ask(QuestionKind kind, const char* question, char* buf, std::size_t size)
{
    out_puts(question);
    notify_question(kind, question);
    return read_answer(console_input(), buf, size);
}

std::FILE* open_text_file(const char* name)
{
    std::error_code ignored;
    if (std::filesystem::is_directory(std::filesystem::path(name), ignored)) return nullptr;
    return std::fopen(name, "r");
}

}  // namespace orvhost
