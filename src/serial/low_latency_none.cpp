// Systems without a low-latency setting of their serial drivers: the port stays as it is.
#include "serial/low_latency.h"

#include "serial/trace.h"

namespace orvhost {

void low_latency_request(int)
{
    trace_note("low latency: not offered on this system");
}

void low_latency_restore() {}

}  // namespace orvhost
