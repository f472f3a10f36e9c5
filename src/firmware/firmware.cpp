#include "firmware/firmware.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "firmware/hex_verify.h"
#include "serial/serial_port.h"
#include "serial/trace.h"
#include "text/line_input.h"

namespace orvhost {

namespace {

constexpr unsigned char ETX = 0x03;
constexpr unsigned char ENQ = 0x05;  // the loader's prompt
constexpr unsigned char ACK = 0x06;
constexpr unsigned char SYN = 0x16;  // the DAZIVURA sync character

// Status bytes of the loader for a record line, besides ACK.
constexpr unsigned char ANSWER_TIMED_OUT = 0x00;  // nothing came: NUL never arrives from the port
constexpr unsigned char ANSWER_NO_START = 0x11;
constexpr unsigned char ANSWER_BAD_CHECKSUM = 0x12;
constexpr unsigned char ANSWER_INVALID = 0x15;
constexpr unsigned char ANSWER_BUFFER_FULL = 0x17;
constexpr unsigned char ANSWER_FATAL = 0x18;

constexpr std::int32_t RESET_BAUD = 9600;    // the running firmware's host port
constexpr std::int32_t LOADER_BAUD = 19200;  // the loader talks at this rate only
constexpr int MAX_UPDATE_ERRORS = 10;         // failed answers allowed over the whole file
constexpr int UPDATE_MINUTES = 5;             // promised in the warning, not computed

// "OrvDel" followed by "1.0": nine bytes, with nothing after them on the wire.
constexpr char LOADER_ID_NAME[] = "OrvDel";
constexpr char LOADER_ID[] = "OrvDel1.0";
constexpr std::int32_t LOADER_ID_LENGTH = sizeof LOADER_ID - 1;

// A handshake reply: one byte awaited long, then up to 19 more right behind it.
constexpr std::size_t REPLY_SIZE = 20;

// A chatty device cannot keep the drain going for ever; what is left is purged anyway.
constexpr int MAX_DRAIN_READS = 32;

constexpr int PROGRESS_HEAD = 21;  // the figures: "\r", elapsed, time to completion, percent
constexpr int PROGRESS_BAR = 59;

struct Reply {
    unsigned char bytes[REPLY_SIZE] = {};
    int first = 0;   // bytes got by the long 1-byte read
    int second = 0;  // bytes got by the short read behind it
};

// One handshake answer: a single byte awaited for first_ms, then whatever follows within
// rest_ms, stored right behind it.
Reply read_reply(const char* port, std::int32_t first_ms, std::int32_t rest_ms)
{
    Reply r;
    r.first = read_port(port, r.bytes, 1, first_ms);
    r.second = read_port(port, r.bytes + r.first, REPLY_SIZE - 1, rest_ms);
    return r;
}

bool reply_holds(const Reply& r, unsigned char wanted)
{
    return std::memchr(r.bytes, wanted, REPLY_SIZE) != nullptr;
}

const char* plural(int count) { return count == 1 ? "" : "s"; }

void print_read_counts(const Reply& r)
{
    out_printf("\nRead #1 got %d char%s\n", r.first, plural(r.first));
    out_printf("Read #2 got %d char%s:\n", r.second, plural(r.second));
}

// After the loader prompt: only the bytes received, in hex.
void print_received_bytes(const Reply& r)
{
    print_read_counts(r);
    for (int i = 0; i < r.first + r.second; ++i) out_printf("0x%02x ", static_cast<unsigned>(r.bytes[i]));
    out_puts("\n");
}

// After the sync and identifier steps: every position of the reply, printable or not.
void print_reply_positions(const Reply& r)
{
    print_read_counts(r);
    for (unsigned char b : r.bytes) {
        if (b >= 0x20 && b <= 0x7E)
            out_printf("%c ", b);
        else
            out_printf("[%02x] ", static_cast<unsigned>(b));
    }
    out_puts("\n");
}

// The trace's line for one record line: its text as sent and the loader's answer.
void trace_record(unsigned long line_number, const char* line, int len, unsigned char answer)
{
    std::string text = "firmware line " + std::to_string(line_number) + ": ";
    trace_append_text(text, line, static_cast<std::size_t>(len));
    const char* name = nullptr;
    switch (answer) {
    case ACK: name = "ACK"; break;
    case ANSWER_TIMED_OUT: name = "no answer"; break;
    case ANSWER_NO_START: name = "no start character (0x11)"; break;
    case ANSWER_BAD_CHECKSUM: name = "bad checksum (0x12)"; break;
    case ANSWER_INVALID: name = "validation failed (0x15)"; break;
    case ANSWER_BUFFER_FULL: name = "buffer full (0x17)"; break;
    case ANSWER_FATAL: name = "fatal (0x18)"; break;
    default: break;
    }
    char unknown[32];
    if (name == nullptr) {
        std::snprintf(unknown, sizeof unknown, "unknown (0x%02x)", static_cast<unsigned>(answer));
        name = unknown;
    }
    text += ", answer ";
    text += name;
    trace_note(text);
}


// Says what the loader's answer (anything but ACK) to a record line means. 0 when the line
// is to be sent again, else the code that ends the update.
int answer_failure(unsigned char answer, unsigned long line_number)
{
    switch (answer) {
    case ANSWER_TIMED_OUT:
        out_printf("\n\a\aError: Firmware updating error: timed out on Line %lu, resending.\n", line_number);
        return 0;
    case ANSWER_NO_START:
        out_printf("\n\a\aError: Firmware updating error: didn't get start character on Line %lu, "
                   "resending.\n",
                   line_number);
        return 0;
    case ANSWER_BAD_CHECKSUM:
        out_printf("\n\a\aError: Firmware updating error: bad record checksum on Line %lu, resending.\n",
                   line_number);
        return 0;
    case ANSWER_INVALID:
        out_printf("\n\a\aError: Firmware updating error: validation on Line %lu, resending.\n", line_number);
        return 0;
    case ANSWER_BUFFER_FULL:
        out_printf("\n\a\aError: Firmware updating error: buffer full on Line %lu- aborting!\n", line_number);
        return -14;
    case ANSWER_FATAL:
        out_printf("\n\a\aError: Firmware updating error: fatal on Line %lu- aborting!\n", line_number);
        return -13;
    default:
        out_printf("\n\a\aError: Firmware updating error: unknown (0x%02x) on Line %lu, resending.\n",
                   static_cast<unsigned>(answer), line_number);
        return 0;
    }
}

// Where the transfer stands, for the progress line and the error budget of the whole file.
struct Transfer {
    std::time_t start = 0;
    std::uint32_t records = 0;
    std::uint32_t acked = 0;
    int errors = 0;
};

// Sends one record line (its carriage return already behind the len characters) until the
// loader acknowledges it. 0, or the code of the step that failed.
int send_record_line(const char* port, const char* line, int len, unsigned long line_number, Transfer& transfer)
{
    for (;;) {
        if (write_port(port, line, len + 1) <= 0) {
            out_printf("\a\aError: wrote DAZIVURA attention character, got error on port %s\n", port);
            return -11;
        }
        unsigned char answer = ANSWER_TIMED_OUT;
        read_port(port, &answer, 1, 100);
        if (trace_active()) trace_record(line_number, line, len, answer);
        if (answer == ACK) {
            ++transfer.acked;
            firmware_progress(transfer.start, transfer.acked, transfer.records);
            notify_progress("firmware", static_cast<long>(transfer.acked), static_cast<long>(transfer.records));
            return 0;
        }
        if (++transfer.errors >= MAX_UPDATE_ERRORS) {
            out_printf("\n\a\aError: maximum Firmware updating errors (%d) encountered- aborting!\n",
                       MAX_UPDATE_ERRORS);
            return -12;
        }
        if (int rc = answer_failure(answer, line_number); rc != 0) return rc;
    }
}

// Sends every record line of fp and waits for the loader's answer to each; resends on
// the answers that allow it. Returns 0 or the code of the step that failed.
int send_records(const char* port, std::FILE* fp, std::uint32_t records)
{
    std::rewind(fp);
    Transfer transfer;
    transfer.start = std::time(nullptr);
    transfer.records = records;
    unsigned long line_number = 0;

    // A piece holds at most HEX_LINE_SIZE - 1 characters, so the carriage return always
    // fits behind it.
    HexLineReader reader(fp);
    char line[HEX_LINE_SIZE];
    const char* text;
    int len;
    while (reader.next(text, len)) {
        ++line_number;
        if (len == 0 || text[0] != ':') continue;
        std::memcpy(line, text, static_cast<std::size_t>(len));
        line[len] = '\r';
        if (int rc = send_record_line(port, line, len, line_number, transfer); rc != 0) return rc;
    }
    // A read error must not pass for the end of the file: the device would be left with
    // part of its firmware and told nothing.
    if (reader.failed()) {
        out_printf("\n\a\aError: Firmware file could not be read after line %lu!\n", line_number);
        return -15;
    }
    out_puts("\n");
    return 0;
}

// Interrupts whatever the running firmware is doing and throws away its chatter. 0 or -7.
int interrupt_firmware(const char* port)
{
    static constexpr unsigned char interrupt[] = {ETX, '\n'};
    if (write_port(port, interrupt, sizeof interrupt) <= 0) {
        out_printf("\n\a\aError: wrote interrupt character, got error on port %s\n", port);
        return -7;
    }
    unsigned char drain[1024];
    for (int i = 0; i < MAX_DRAIN_READS && read_port(port, drain, sizeof drain, 100) > 0; ++i) {
    }
    purge_port();
    return 0;
}

// The user's last chance to make sure the power will stay on.
void warn_and_wait_for_enter()
{
    char warning[512];
    std::snprintf(warning, sizeof warning,
                  "\n\a\aWARNING! The Orvandelle Firmware is about to be updated!\n"
                  "This will take less than %d minutes.\n"
                  "Do NOT interrupt the process once started!\n"
                  "If power is interrupted during this process you may not be able\n"
                  "to communicate with the Orvandelle due to firmware corruption.\n"
                  "If this happens correct the power problem and restart this entire process.\n"
                  "\n"
                  "Type the Enter key when you are ready to continue...",
                  UPDATE_MINUTES);
    char enter[1024];
    ask(QuestionKind::enter, warning, enter, sizeof enter);
}

// Restarts the device into its loader, which only talks at LOADER_BAUD, and opens the port
// again at that rate. 0, -7 with the port open, or -5 with it closed.
int reset_into_loader(const char* port, const FirmwareSession& session)
{
    static constexpr char reset[] = "reset\n";
    if (write_port(port, reset, sizeof reset - 1) <= 0) {
        out_printf("\n\a\aError: wrote reset command, got error on port %s\n", port);
        return -7;
    }
    unsigned char echo[32];
    read_port(port, echo, sizeof echo, 50);
    close_port();
    session.opening(port, LOADER_BAUD);
    if (open_port(port, LOADER_BAUD) != 0) {
        out_printf("\a\aError: could not open COM port %s\n", port);
        return -5;
    }
    return 0;
}

// The loader's prompt, the DAZIVURA sync and the identifier. 0 or the failed step's code.
int greet_loader(const char* port)
{
    // The loader announces itself with ENQ.
    Reply prompt = read_reply(port, 20000, 100);
    if (std::memchr(prompt.bytes, ENQ, static_cast<std::size_t>(prompt.first + prompt.second)) == nullptr) {
        out_puts("\n\a\aError: did not receive the Orvandelle Firmware prompt!\n");
        print_received_bytes(prompt);
        return -6;
    }

    // SYN must be answered with ACK.
    static constexpr unsigned char sync[] = {SYN};
    if (write_port(port, sync, sizeof sync) <= 0) {
        out_printf("\n\a\aError: wrote DAZIVURA sync character, got error on port %s\n", port);
        return -7;
    }
    Reply synced = read_reply(port, 20000, 30);
    if (!reply_holds(synced, ACK)) {
        out_puts("\n\a\aError: did not synchronize with the Orvandelle!\n");
        print_reply_positions(synced);
        return -8;
    }
    out_printf("\a\nConnected at %ld\n", static_cast<long>(LOADER_BAUD));

    // The identifier goes out as its nine bytes alone, and must be acknowledged.
    if (write_port(port, LOADER_ID, LOADER_ID_LENGTH) <= 0) {
        out_printf("\n\a\aError: wrote %s identifier, got error on port %s\n", LOADER_ID, port);
        return -9;
    }
    Reply identified = read_reply(port, 5000, 200);
    if (!reply_holds(identified, ACK)) {
        out_printf("\n\a\aError: did not receive %s identifier acknowledgement!\n", LOADER_ID_NAME);
        print_reply_positions(identified);
        return -10;
    }
    return 0;
}

// Steps from the interrupt at the running firmware's rate to the identified loader at
// its own. Returns 0 with the port open at LOADER_BAUD, -5 with the port closed, or the
// code of the failed step with the port open.
int start_loader(const char* port, const FirmwareSession& session)
{
    if (int rc = interrupt_firmware(port); rc != 0) return rc;
    warn_and_wait_for_enter();
    if (int rc = reset_into_loader(port, session); rc != 0) return rc;
    return greet_loader(port);
}

}  // namespace

void format_progress(char (&out)[PROGRESS_TEXT_SIZE], std::int64_t elapsed, std::uint32_t acked,
                     std::uint32_t records)
{
    double fraction = records == 0 ? 0.0 : static_cast<double>(acked) / static_cast<double>(records);

    std::uint32_t to_completion = 0;
    if (fraction != 0.0) {
        // Kept within 64 bits before the truncation, then shown modulo 2^32 as unsigned.
        double total = static_cast<double>(elapsed) / fraction;
        total = std::clamp(total, -9.0e18, 9.0e18);
        auto remaining = static_cast<std::uint64_t>(static_cast<std::int64_t>(total)) -
                         static_cast<std::uint64_t>(elapsed);
        to_completion = static_cast<std::uint32_t>(remaining);
    }

    char text[128];
    int n = std::snprintf(text, sizeof text, "\r%3" PRId64 "s TTC %3lus %4.1f%% ", elapsed,
                          static_cast<unsigned long>(to_completion), fraction * 100.0);
    // The bar always starts at the same column: wider figures lose their last characters.
    int head = std::clamp(n, 0, PROGRESS_HEAD);
    int bar = std::clamp(static_cast<int>(PROGRESS_BAR * fraction), 0, PROGRESS_BAR);
    std::memcpy(out, text, static_cast<std::size_t>(head));
    std::memset(out + head, '=', static_cast<std::size_t>(bar));
    out[head + bar] = '\0';
}

void firmware_progress(std::time_t start, std::uint32_t acked, std::uint32_t records)
{
    char text[PROGRESS_TEXT_SIZE];
    format_progress(text, static_cast<std::int64_t>(std::time(nullptr) - start), acked, records);
    out_puts(text);
}

int firmware(const char* port, const char* file_name, const FirmwareSession& session)
{
    if (port == nullptr) {
        out_puts("firmware: Error: param port is invalid\n");
        return -1;
    }
    if (file_name == nullptr) {
        out_puts("firmware: Error: param filename is invalid\n");
        return -1;
    }
    std::FILE* fp = open_text_file(file_name);
    if (fp == nullptr) {
        out_printf("\a\aError: cannot open %s\n", file_name);
        return -2;
    }

    // The whole file is checked before the device is touched.
    int records = inhexverify(fp);
    if (records < 1) {
        out_puts("\a\aError: Firmware file has some kind of error!\n");
        std::fclose(fp);
        return -4;
    }

    session.opening(port, RESET_BAUD);
    if (open_port(port, RESET_BAUD) != 0) {
        out_printf("\a\aError: could not open COM port %s\n", port);
        std::fclose(fp);
        return -5;
    }

    int result = start_loader(port, session);
    if (result == -5) {
        std::fclose(fp);
        return result;
    }
    if (result == 0) {
        out_puts("\n\n");
        result = send_records(port, fp, static_cast<std::uint32_t>(records));
    }
    session.end();
    std::fclose(fp);
    return result;
}

int firmware_command(const char* port, const char* file_name, const FirmwareSession& session)
{
    char answer[40];
    int n = ask(QuestionKind::yes_no,
                "\a\aWARNING! This will alter the Orvandelle firmware!\n"
                "Do you want to continue (n or y)? [n]: ",
                answer, sizeof answer);
    if (n < 0) out_puts("\n");
    if (n < 1 || (answer[0] != 'y' && answer[0] != 'Y')) {
        out_puts("Orvandelle Firmware will NOT be updated!\n");
        return 1;
    }
    int rc = firmware(port, file_name, session);
    if (rc == 0)
        out_puts("\a\aFirmware update succeeded!\n\n"
                 "Don't forget to Configure Operating Parameters, Process Rules\n"
                 "and Download these to the Orvandelle!\n");
    else
        out_puts("Error: Firmware update failed!\n\tTry again!\n");
    return rc;
}

}  // namespace orvhost
