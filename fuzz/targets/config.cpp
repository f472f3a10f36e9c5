// The Configuration file parser on a file holding the input, then the display of what
// it stored, as configure and dconfigure do. The same input as text in memory (what the
// workbench checks while the file is edited) must give the same messages, result and
// record; any difference stops the run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_file.h"
#include "config/config_record.h"
#include "console/console.h"
#include "support/fuzz_support.h"

using namespace orvhost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* path = fuzz::input_file(data, size);
    CapturedOutput output;

    reset_config();
    config_processed = 0;
    int file_result = conf_process(path);
    const ConfigRecord file_record = current_config;
    const int file_processed = config_processed;
    const int file_digipaths = digipath_count;
    const std::string file_output = output.text();

    output.clear();
    reset_config();
    config_processed = 0;
    int text_result = conf_process_text(reinterpret_cast<const char*>(data), size, path);
    if (text_result != file_result || output.text() != file_output || config_processed != file_processed ||
        digipath_count != file_digipaths || std::memcmp(&current_config, &file_record, sizeof file_record) != 0)
        std::abort();

    conf_display(current_config);
    return 0;
}
