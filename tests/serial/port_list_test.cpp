// The Linux port listing on a directory tree that stands in for sysfs and /dev: a USB
// adapter with its stable name, a built-in UART, a phantom 8250 port, an ACM device, and
// COM ports mapped through the environment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "serial/port_list_posix.h"

namespace orvhost {

namespace {

namespace fs = std::filesystem;

// Makes any missing parent directories, then writes text. An empty text makes an empty file, which
// is how the /dev nodes below are made.
void put(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The target is stored as given, so a relative target resolves from the link's own directory, as
// the links under sysfs do.
void link(const fs::path& at, const std::string& target)
{
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

class PortList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, so pattern then names the new directory, which
        // TearDown removes with everything in it.
        char pattern[] = "/tmp/orvports-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::path sys = root_ / "sys", dev = root_ / "dev";
        // A built-in 16550A and a declared port where no UART answered.
        put(sys / "devices/pnp0/00:00/tty/ttyS0/type", "4\n");
        put(sys / "devices/pnp0/00:00/tty/ttyS0/uevent", "MAJOR=4\nMINOR=64\nDEVNAME=ttyS0\n");
        // Type 0 is the phantom port: no expected listing shows ttyS1, and none shows tty0.
        put(sys / "devices/platform/serial8250/tty/ttyS1/type", "0\n");
        // From sys/class/tty, "../../devices" resolves to sys/devices, so each class entry leads
        // into the device tree as it does in sysfs.
        link(sys / "class/tty/ttyS0", "../../devices/pnp0/00:00/tty/ttyS0");
        link(sys / "class/tty/ttyS1", "../../devices/platform/serial8250/tty/ttyS1");
        // An FTDI adapter: the tty sits two levels below the USB device.
        fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
        put(usb / "idVendor", "0403\n");
        put(usb / "idProduct", "6001\n");
        put(usb / "manufacturer", "FTDI\n");
        put(usb / "product", "FT232R USB UART\n");
        put(usb / "serial", "A10K1ABC\n");
        put(usb / "1-2:1.0/ttyUSB0/tty/ttyUSB0/uevent", "DEVNAME=ttyUSB0\n");
        link(sys / "class/tty/ttyUSB0", "../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0");
        // An ACM device without strings (some firmware gives none).
        fs::path acm = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-3";
        put(acm / "idVendor", "2341\n");
        put(acm / "idProduct", "0043\n");
        put(acm / "1-3:1.0/tty/ttyACM0/uevent", "DEVNAME=ttyACM0\n");
        link(sys / "class/tty/ttyACM0", "../../devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/tty/ttyACM0");
        // Terminals that are no serial lines.
        put(sys / "devices/virtual/tty/tty0/uevent", "DEVNAME=tty0\n");
        link(sys / "class/tty/tty0", "../../devices/virtual/tty/tty0");
        for (const char* node : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0", "tty0"}) put(dev / node, "");
        // The link resolves to dev/ttyUSB0 under the temporary root, yet the listings print it as
        // a /dev path.
        link(dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0", "../../ttyUSB0");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Collects what list_ports_in writes into a string and expects it to return 0.
    std::string listing(const std::vector<std::pair<int, std::string>>& mappings)
    {
        char* text = nullptr;
        std::size_t size = 0;
        // open_memstream writes into a buffer that grows as needed; text and size hold the final
        // contents only after fclose, and the buffer must be released with free.
        std::FILE* out = open_memstream(&text, &size);
        EXPECT_EQ(list_ports_in(out, (root_ / "sys").string(), (root_ / "dev").string(), mappings), 0);
        std::fclose(out);
        std::string result(text, size);
        std::free(text);
        return result;
    }

    fs::path root_;
};

const std::string ftdi_by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0";

TEST_F(PortList, ShowsEachSerialDeviceWithWhatIdentifiesItAndHowToReachIt)
{
    // The mapped COM lines come first, in the order given; COM9 is "not present" because no
    // dev/ttyUSB7 node exists. ttyS0 answers to COM1, the USB adapter to COM3 through its stable
    // name, and the unmapped ACM device only by its path.
    EXPECT_EQ(listing({{3, ftdi_by_id}, {9, "/dev/ttyUSB7"}}),
              "COM3 -> " + ftdi_by_id + " (ORVHOST_COM3)\n"
              "COM9 -> /dev/ttyUSB7 (ORVHOST_COM9), not present\n"
              "/dev/ttyS0: UART 16550A; connect 1\n"
              "/dev/ttyUSB0: USB 0403:6001 manufacturer \"FTDI\" product \"FT232R USB UART\" serial \"A10K1ABC\", " +
                  ftdi_by_id + "; connect 3 (ORVHOST_COM3)\n"
              "/dev/ttyACM0: USB 2341:0043; connect /dev/ttyACM0, or ORVHOST_COM<n>=/dev/ttyACM0\n");
}

TEST_F(PortList, ComNumberMappedElsewhereNoLongerReachesItsDefaultUart)
{
    // Once COM1 points at the ACM device, ttyS0 is offered by its path and the ACM device gets
    // "connect 1".
    std::string out = listing({{1, "/dev/ttyACM0"}});
    EXPECT_NE(out.find("/dev/ttyS0: UART 16550A; connect /dev/ttyS0, or ORVHOST_COM<n>=/dev/ttyS0\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("/dev/ttyACM0: USB 2341:0043; connect 1 (ORVHOST_COM1)\n"), std::string::npos) << out;
    // Without the stable name the adapter is offered by its plain path.
    fs::remove(root_ / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0");
    out = listing({});
    EXPECT_NE(out.find("serial \"A10K1ABC\"; connect /dev/ttyUSB0, or ORVHOST_COM<n>=/dev/ttyUSB0\n"),
              std::string::npos)
        << out;
}

// Only COM1 to COM50 reach a ttyS by default; a UART numbered beyond them, even beyond what
// a long holds, is offered by its path.
TEST_F(PortList, UartsBeyondTheComRangeAreReachedByPath)
{
    // ttyS49 is the last UART with a COM number (COM50). ttyS50 is just past the range, and the
    // twenty-digit name must not wrap round into it.
    fs::path sys = root_ / "sys";
    for (const char* name : {"ttyS49", "ttyS50", "ttyS99999999999999999999"}) {
        put(sys / "devices/platform/serial8250/tty" / name / "type", "4\n");
        link(sys / "class/tty" / name, std::string("../../devices/platform/serial8250/tty/") + name);
        put(root_ / "dev" / name, "");
    }
    std::string out = listing({});
    EXPECT_NE(out.find("/dev/ttyS49: UART 16550A; connect 50\n"), std::string::npos) << out;
    EXPECT_NE(out.find("/dev/ttyS50: UART 16550A; connect /dev/ttyS50, or ORVHOST_COM<n>=/dev/ttyS50\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("/dev/ttyS99999999999999999999: UART 16550A; connect /dev/ttyS99999999999999999999, or "
                       "ORVHOST_COM<n>=/dev/ttyS99999999999999999999\n"),
              std::string::npos)
        << out;
}

// The entries behind the lines: what each is, its USB ids and latency timer, and what
// connect takes to reach it.
TEST_F(PortList, EntriesCarryWhatTheLinesShow)
{
    // Four entries come back (mapped COM9, ttyS0, ttyUSB0, ttyACM0); ttyS1 and tty0 give none. The
    // adapter's connect is its stable name even though no COM number maps to it here.
    put(root_ / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/latency_timer", "16\n");
    std::vector<PortInfo> entries;
    ASSERT_TRUE(port_entries_in(entries, (root_ / "sys").string(), (root_ / "dev").string(), {{9, "/dev/ttyUSB7"}}));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].kind, PortKind::mapped);
    EXPECT_EQ(entries[0].connect, "9");
    EXPECT_FALSE(entries[0].present);
    EXPECT_EQ(entries[1].kind, PortKind::uart);
    EXPECT_EQ(entries[1].connect, "1");
    EXPECT_FALSE(entries[1].latency_ms);
    EXPECT_EQ(entries[2].kind, PortKind::usb);
    EXPECT_EQ(entries[2].name, "/dev/ttyUSB0");
    EXPECT_EQ(entries[2].connect, ftdi_by_id);
    EXPECT_EQ(entries[2].usb_vendor, 0x0403);
    EXPECT_EQ(entries[2].usb_product, 0x6001);
    EXPECT_EQ(entries[2].latency_ms, 16);
    EXPECT_EQ(entries[3].kind, PortKind::acm);
    EXPECT_EQ(entries[3].usb_vendor, 0x2341);
    EXPECT_FALSE(entries[3].latency_ms);
    std::string lines;
    for (const PortInfo& e : entries) lines += e.line + "\n";
    // Each entry's line, joined with newlines, gives exactly what the listing prints for the same
    // mappings.
    EXPECT_EQ(lines, listing({{9, "/dev/ttyUSB7"}}));
}

// ftdi_sio publishes its timer in the port's directory between the tty and the USB device.
// A file that holds garbage, or one of another device higher up the tree, shows nothing.
TEST_F(PortList, UsbAdapterShowsTheLatencyTimerItsDriverPublishes)
{
    const fs::path port = root_ / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0";
    const std::string ftdi = "/dev/ttyUSB0: USB 0403:6001 manufacturer \"FTDI\" product \"FT232R USB UART\" serial "
                             "\"A10K1ABC\"";
    put(port / "latency_timer", "16\n");
    EXPECT_NE(listing({}).find(ftdi + ", latency timer 16 ms, " + ftdi_by_id + "; connect /dev/serial/by-id/"),
              std::string::npos)
        << listing({});
    // An empty file, a unit after the number, a negative value, a value above 255 and raw bytes
    // each drop only the timer part; the rest of the adapter's line stays.
    for (const char* garbage : {"", "16 ms\n", "-1\n", "256\n", "\x01\xff"}) {
        put(port / "latency_timer", garbage);
        std::string out = listing({});
        EXPECT_NE(out.find(ftdi + ", " + ftdi_by_id), std::string::npos) << garbage << "\n" << out;
    }
    fs::remove(port / "latency_timer");
    // A timer file at the usb1 level, above the adapter's USB device, is not taken for the
    // adapter.
    put(root_ / "sys/devices/pci0000:00/0000:00:14.0/usb1/latency_timer", "1\n");
    EXPECT_EQ(listing({}).find("latency timer"), std::string::npos);
}

TEST_F(PortList, EmptyTreeSaysSo)
{
    fs::remove_all(root_ / "sys");
    fs::remove_all(root_ / "dev");
    // With neither sys nor dev present, the listing still returns 0 and prints this one line.
    EXPECT_EQ(listing({}), "No serial ports found\n");
}

TEST(PortListParsing, SysfsFilesAsText)
{
    // Lines without '=' and keys that are empty are skipped, a later DEVNAME replaces the earlier
    // one, and a last line without a newline still counts.
    auto fields = parse_uevent("MAJOR=188\nbroken line\n=x\nDEVNAME=ttyUSB0\nDEVNAME=ttyUSB1");
    EXPECT_EQ(fields, (std::map<std::string, std::string>{{"MAJOR", "188"}, {"DEVNAME", "ttyUSB1"}}));

    struct IdCase {
        const char* text;
        std::optional<std::uint16_t> id;
    };
    // An id must be exactly four hex digits, in either case, with a trailing newline allowed;
    // three or five digits, a non-hex digit and an empty text all give no id.
    for (const IdCase& c : {IdCase{"0403\n", 0x0403}, IdCase{"ABcd", 0xabcd}, IdCase{"403\n", std::nullopt},
                            IdCase{"04031\n", std::nullopt}, IdCase{"04g3\n", std::nullopt}, IdCase{"", std::nullopt}})
        EXPECT_EQ(parse_usb_id(c.text), c.id) << c.text;

    // Only the first line is kept, with its trailing spaces removed.
    EXPECT_EQ(parse_sysfs_string("FT232R USB UART  \nsecond line"), "FT232R USB UART");
    // ESC and DEL each become '?', so the string can no longer drive a terminal.
    EXPECT_EQ(parse_sysfs_string(std::string("a\x1b[2Jb\x7f", 7)), "a?[2Jb?");
    // A 300-character value is cut to 126 characters.
    EXPECT_EQ(parse_sysfs_string(std::string(300, 'x')).size(), 126u);

    EXPECT_EQ(parse_uart_type("4\n"), 4);
    EXPECT_EQ(parse_uart_type("0"), 0);
    // A negative type and one too large for the result give no type.
    EXPECT_EQ(parse_uart_type("-1\n"), std::nullopt);
    EXPECT_EQ(parse_uart_type("99999999999\n"), std::nullopt);

    EXPECT_EQ(parse_latency_timer("16\n"), 16);
    EXPECT_EQ(parse_latency_timer("255"), 255);
    EXPECT_EQ(parse_latency_timer("256\n"), std::nullopt);
    // 255 is the largest timer accepted, and more than one trailing newline is rejected.
    EXPECT_EQ(parse_latency_timer("1\n\n"), std::nullopt);
}

TEST(PortListParsing, ComMappingsFromTheEnvironment)
{
    // Only ORVHOST_COM<n> with n from 1 to 50 and no leading zero is taken: COM51, COM07 and COMx
    // are ignored, and COM4's empty value maps nothing.
    const char* environment[] = {"PATH=/bin", "ORVHOST_COM12=/dev/ttyUSB1", "ORVHOST_COM3=/dev/ttyUSB0",
                                 "ORVHOST_COM4=",  // empty: no mapping, as for the serial layer
                                 "ORVHOST_COM51=/dev/x", "ORVHOST_COM07=/dev/y", "ORVHOST_COMx=/dev/z",
                                 "ORVHOST_TRACE=/tmp/t", nullptr};
    // The result is sorted by COM number, so COM3 comes before COM12 although the environment
    // lists them the other way round.
    EXPECT_EQ(com_mappings(environment),
              (std::vector<std::pair<int, std::string>>{{3, "/dev/ttyUSB0"}, {12, "/dev/ttyUSB1"}}));
}

}  // namespace

}  // namespace orvhost
