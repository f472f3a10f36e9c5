// Verification of an Intel HEX firmware file before anything of it goes to the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace orvhost {

// Firmware files are read in lines of at most this many bytes, terminator included; a
// longer line arrives in pieces, and every piece counts as a line of its own.
constexpr int HEX_LINE_SIZE = 512;

// Rewinds fp and checks every record line (a line that begins with ':') for checksum,
// record type, length and the alignment of data records. Returns the number of record
// lines (at least 1), or after a message: -1 fp is null, -2 checksum, -3 record type,
// -4 length, -5 length above 128, -6 data record not on a 4-byte boundary, -7 no record
// line at all, -8 a character that is not a hex digit, -9 the file could not be read to
// its end, -10 a record line indented by blanks or tabs. A UTF-8 byte order mark at the
// start of the file is skipped. The file is left at its end.
int inhexverify(std::FILE* fp);

// Sum modulo 256 of the hex pairs of text (the part of a record line after its colon),
// read with hextoint's lenient rules; a final unpaired character counts on its own.
std::uint8_t inhexsum(const char* text);

// The value of at most n characters of text: blanks, an optional sign, more blanks, then
// hex digits up to the first other character. A null text or an n below 1 gives 0.
int hextoint(const char* text, int n);

// The lines of a firmware file exactly as a line read into a HEX_LINE_SIZE buffer gives
// them (at most HEX_LINE_SIZE - 1 characters, a carriage return before a line feed dropped,
// a longer line in pieces, a UTF-8 byte order mark at the start of the file skipped), but
// taken from large blocks: verifying a big image must not
// cost a library call per character. Memory use is the fixed block, whatever the file.
class HexLineReader {
public:
    explicit HexLineReader(std::FILE* fp) : fp_(fp) {}
    HexLineReader(const HexLineReader&) = delete;
    HexLineReader& operator=(const HexLineReader&) = delete;

    // The next line or piece, without its line end: text points at len characters (no NUL
    // after them; they may hold NUL bytes) and stays valid until the next call. False at
    // the end of the file.
    bool next(const char*& text, int& len);
    // True when reading stopped on an error rather than at the end of the file.
    bool failed() const { return error_; }

private:
    // The block the file is read in. A build may make it smaller (it must hold at least two
    // line windows) so that a small file already crosses several block boundaries.
#ifdef ORVHOST_HEX_BLOCK_SIZE
    static constexpr std::size_t BLOCK_SIZE = ORVHOST_HEX_BLOCK_SIZE;
#else
    static constexpr std::size_t BLOCK_SIZE = 64 * 1024;
#endif
    static_assert(BLOCK_SIZE >= 2 * HEX_LINE_SIZE, "a block must hold two line windows");

    void refill();

    std::FILE* fp_;
    char block_[BLOCK_SIZE];
    std::size_t pos_ = 0, end_ = 0;
    bool started_ = false, eof_ = false, error_ = false;
};

}  // namespace orvhost
