#pragma once

// The keypad's keys as bits of the fake microcontroller's key mask ("press MASK MS"); keys held
// together are their bits or'ed.
namespace Keypad {

constexpr int cPage = 1;
constexpr int cUp = 2;
constexpr int cDown = 4;
constexpr int cMenu = 8;
constexpr int cLighting = 16;

} // namespace Keypad
