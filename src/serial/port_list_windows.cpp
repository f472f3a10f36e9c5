// The port listing on Windows: every COM name the system knows, with the device behind it.
// Each name is asked for on its own, because the full list of DOS device names does not
// show every port on every system (Wine's links among them).
#include "console/console.h"
#include "serial/com_port.h"
#include "serial/port_list.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace orvhost {

namespace {

constexpr int MAX_COM = 256;          // the highest COM number Windows hands out

// Whether a COM name leads to a device that the system does not list by name (Wine's
// dosdevices links are such ports). The open asks for no access at all, so the port's
// line settings stay as they are; a port in use by another program still shows.
bool port_answers(const char* name)
{
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\%s", name);
    HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return true;
    }
    DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

}  // namespace

bool port_entries(std::vector<PortInfo>& out)
{
    for (int number = 1; number <= MAX_COM; ++number) {
        char name[16];
        std::snprintf(name, sizeof name, "COM%d", number);
        // The device name is the first of the targets; a long one is cut, never overrun.
        char target[1024] = "";
        DWORD length = QueryDosDeviceA(name, target, sizeof target - 1);
        if (length == 0 && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            target[0] = '\0';
            if (!port_answers(name)) continue;
        }
        target[sizeof target - 1] = '\0';
        PortInfo e;
        e.name = name;
        e.path = target[0] != '\0' ? target : "(device name unknown)";
        e.kind = PortKind::com;
        if (number <= MAX_COM_PORT) {
            e.connect = std::to_string(number);
            e.line = e.name + " -> " + e.path + "; connect " + e.connect;
        } else {
            e.line = e.name + " -> " + e.path + "; beyond the ports connect takes (1 to " +
                     std::to_string(MAX_COM_PORT) + ")";
        }
        out.push_back(std::move(e));
    }
    return true;
}

int list_ports(std::FILE* out)
{
    std::vector<PortInfo> entries;
    port_entries(entries);
    print_port_entries(out, entries);
    if (entries.empty()) file_puts(out, "No serial ports found\n");
    return 0;
}

}  // namespace orvhost
