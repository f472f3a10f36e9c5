#include "web/capture.h"

#include "console/console.h"

namespace orvhost::web {

std::string capture_console(const std::function<void()>& work)
{
    // Both streams in the order printed, as the terminal would have shown them; the
    // server's own output is untouched.
    CapturedOutput captured;
    work();
    return captured.text();
}

}  // namespace orvhost::web
