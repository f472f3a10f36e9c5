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

// How a download ended: ok, or the step that failed. The values are the codes the download
// has always had, shown as numbers in its "Download failed" message; each comment says whose
// fault the failure is: a step fails when one of its packets is not acknowledged, by a
// device that refuses or is silent, or over a line that garbles it.
enum class DownloadResult : int {
    ok = 0,
    declined = 1,               // the operator's choice: a question about unprocessed files was answered no
    conf_command = -1,          // the device's or the line's: the "conf" command
    config_block = -2,          // the device's or the line's: a packet of the configuration block
    rules_command = -3,         // the device's or the line's: the "rules" command (or ours: a rule
                                // count over the table, which the parser never leaves)
    rule_block = -4,            // the device's or the line's: a packet of the rule block
    finish_packet = -5,         // the device's or the line's: the finish packet
    download_not_written = -6,  // the port's: the "download\n" text could not be written
};

// The download command, run while connected: the questions about unprocessed files, the
// "download\n" text, the packet sequence, and the end of the connection. ok when the device
// took everything; declined when a question was answered no; download_not_written when
// "download\n" could not be written; else the failed step of dwn_download.
DownloadResult download_command(const DownloadSession& session);

// The same with the answers to the questions read from in (download_command uses the
// console's input source).
DownloadResult download_command_from(std::FILE* in, const DownloadSession& session);

// The packet sequence after "download\n" on port: the "conf" command, the configuration block, the
// "rules" command, the rule block and the finish packet. Returns ok, or the failed step
// (conf_command to finish_packet).
DownloadResult dwn_download(const char* port);

}  // namespace orvhost
