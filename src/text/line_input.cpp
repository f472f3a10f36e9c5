#include "text/line_input.h"

#include <cstring>

int read_piece(std::FILE* fp, char* buf, std::size_t size)
{
    if (buf == nullptr || size == 0) return -1;
    buf[0] = '\0';
    if (fp == nullptr || size < 2) return -1;

    std::size_t n = 0;
    bool got_any = false;
    while (n + 1 < size) {
        int c = std::getc(fp);
        if (c == EOF) break;
        got_any = true;
        if (c == '\r') {
            int next = std::getc(fp);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, fp);
            }
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[n] = '\0';
    return got_any ? static_cast<int>(n) : -1;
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
    bool complete = n > 0 && buf[n - 1] == '\n';
    if (!complete) {
        int c;
        while ((c = std::getc(fp)) != EOF && c != '\n') {
        }
    }
    return static_cast<int>(strip_line_end(buf));
}
