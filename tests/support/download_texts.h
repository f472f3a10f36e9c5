// What the download command prints, as both the unit tests and the device scenarios expect it.
#pragma once

#include <string>

namespace testsupport {

inline const std::string config_question =
    "\a\aWarning: Configuration file has not yet been processed!\n"
    "Do you want to use the Default Configuration? (yes|no) [no]: ";
inline const std::string rules_question =
    "\n\a\aWarning: Rules file has not yet been processed!\n"
    "Do you  want to use the Implicit Rule only without specific rules?\n(yes|no) [no]: ";
inline const std::string download_aborted = "\a\aDownload Aborted!\n";
inline const std::string download_succeeded =
    "Downloading Configuration succeeded\nDownloading Rules succeeded\nDisconnected\n";

}  // namespace testsupport
