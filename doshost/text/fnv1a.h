// FNV-1a, 32 bits: a short, stable number for a run of bytes (a source
// file's name in a failure report, a check on a record), the same on every
// build and machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

constexpr uint32_t fnv1aStart = 2166136261u;

constexpr uint32_t Fnv1a(std::span<const uint8_t> bytes, uint32_t hash = fnv1aStart) {
  for (uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

constexpr uint32_t Fnv1a(std::string_view text, uint32_t hash = fnv1aStart) {
  for (char c : text) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}
