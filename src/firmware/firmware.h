// Firmware update from an Intel HEX file through the device's loader.
#pragma once

// The firmware command after the command loop has checked its arguments: the
// confirmation, the update and its closing message.
void firmware_command(int port_number, const char* file_name);
