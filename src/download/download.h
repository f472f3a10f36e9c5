// Download of the configuration and rules to the device.
#pragma once

#include <cstdio>

#include "config/config_record.h"

namespace orvhost {

// The session a download runs in, which the shell owns: the port the device is on, and how
// the session ends (the port closed and "Disconnected" printed), called once the device has
// left its command interpreter for the download receiver.
struct DownloadSession {
    const char* port;
    void (*end)();
};

// The configuration record as the device receives it: current_config with the rules'
// share (their count and implicit action) filled in.
ConfigRecord config_wire_image();

// The download command, run while connected: the questions about unprocessed files, the
// "download\n" text, the packet sequence, and the end of the connection. 0 when the device
// took everything; 1 when a question was answered no; -6 when "download\n" could not be
// written; else the failed step of dwn_download.
int download_command(const DownloadSession& session);

// The same with the answers to the questions read from in (download_command uses the
// console's input source).
int download_command_from(std::FILE* in, const DownloadSession& session);

// The packet sequence after "download\n" on port: the "conf" command, the configuration block, the
// "rules" command, the rule block and the finish packet. Returns 0, or the failed step:
//   -1 "conf" command, -2 configuration block, -3 "rules" command, -4 rule block,
//   -5 finish packet.
int dwn_download(const char* port);

}  // namespace orvhost
