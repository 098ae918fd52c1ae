// The control bytes of DOS text and ASCII case, which DOS folds for the
// letters a to z only (code page 437's other letters keep their case).
#pragma once
#include <cstdint>

constexpr uint8_t ctrlZ = 0x1A;           // ends the text of a file
constexpr uint8_t carriageReturn = 0x0D;  // ends a line
constexpr uint8_t lineFeed = 0x0A;        // belongs to a line end right after a CR

constexpr bool IsAsciiLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr uint8_t AsciiUpper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 0x20) : c; }
constexpr uint8_t AsciiLower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 0x20) : c; }
