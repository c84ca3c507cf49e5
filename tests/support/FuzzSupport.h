#pragma once

// What the two fuzz drivers of the NMEA 2000 stack share: a clock they move by hand and a frame
// that may be longer than a bus carries, so oversize lengths reach the node.

#include <cstdint>

inline uint32_t g_fuzzNow = 0;
inline uint32_t fuzzMillis() { return g_fuzzNow; }

struct FuzzFrame
{
    unsigned long id;
    unsigned char len;
    unsigned char data[16];
};
