// Download of the configuration and rules to the device.
#pragma once

// The download command, run while connected: the questions about unprocessed files, the
// "download\n" text, the packet sequence, and the end of the connection.
void download_command();
