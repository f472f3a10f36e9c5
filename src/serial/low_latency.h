// USB serial adapters hold the bytes they receive until their buffer fills or a latency
// timer runs out (16 ms by default on common chips), and every answer of the device's
// stop-and-wait exchanges pays that timer. Where the system offers it, the port asks the
// driver to pass received bytes on at once, and puts the driver's settings back as it
// found them when the port closes, so another program's settings survive.
//
// Nothing here is ever shown to the user: a driver that offers no such setting (a
// pseudo-terminal, a motherboard UART on some systems) or refuses it leaves the port as it
// was, and the wire trace says what happened.
#pragma once

namespace orvhost {

// Called right after the line settings are in place on the open terminal fd.
void low_latency_request(int fd);

// Puts back the settings low_latency_request changed, if it changed any; called before the
// terminal is closed, and at exit for a port still open then.
void low_latency_restore();

}  // namespace orvhost
