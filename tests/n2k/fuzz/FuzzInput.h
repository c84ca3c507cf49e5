#pragma once

// The fuzz target's input: a sequence of records, each either a CAN frame or a step of the node's
// clock, so that inputs can drive the address claim, requests, heartbeats and time-outs.
//   0x00-0xBF  a frame: 4 bytes of identifier (little-endian), then a length byte (0-15: a driver
//              may report more than 8), then min(length, 8) data bytes
//   0xC0-0xFF  the clock moves by (byte & 0x3F) * 50 ms plus the next byte's value in ms
namespace FuzzInput {

constexpr unsigned char cClockStep = 0xC0;

} // namespace FuzzInput
