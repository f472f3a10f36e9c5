// Placeholder until the angle parser lands.
#include "angles/angles.h"

#include <cstdio>

double dmctodeg(const char*)
{
    std::fputs("dmctodeg: Error: invalid param inp\n", stdout);
    return ANGLE_ERROR;
}

const char angles_help[] = "Colon, Dotted and DMC formats for Angles, Latitudes and Longitudes\n";
