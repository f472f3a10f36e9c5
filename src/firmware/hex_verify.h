// Verification of an Intel HEX firmware file before anything of it goes to the device.
#pragma once

#include <cstdint>
#include <cstdio>

// Firmware files are read in lines of at most this many bytes, terminator included; a
// longer line arrives in pieces, and every piece counts as a line of its own.
constexpr int HEX_LINE_SIZE = 512;

// Rewinds fp and checks every record line (a line that begins with ':') for checksum,
// record type, length and the alignment of data records. Returns the number of record
// lines (at least 1), or after a message: -1 fp is null, -2 checksum, -3 record type,
// -4 length, -5 length above 128, -6 data record not on a 4-byte boundary, -7 no record
// line at all, -8 a character that is not a hex digit, -9 the file could not be read to
// its end. The file is left at its end.
int inhexverify(std::FILE* fp);

// Sum modulo 256 of the hex pairs of text (the part of a record line after its colon),
// read with hextoint's lenient rules; a final unpaired character counts on its own.
std::uint8_t inhexsum(const char* text);

// The value of at most n characters of text: blanks, an optional sign, more blanks, then
// hex digits up to the first other character. A null text or an n below 1 gives 0.
int hextoint(const char* text, int n);

// Reads the next line of a firmware file into buf (HEX_LINE_SIZE bytes) with its line end
// removed. Returns the length of the line, or -1 at the end of the file. A line that holds
// a NUL byte keeps it, so the returned length can exceed strlen(buf).
int read_hex_line(std::FILE* fp, char* buf);
