/*
 * Defines the program-wide connection object, of the ConnectionState type serial_port.h provides.
 */
#include "serial/serial_port.h"

ConnectionState connection;
