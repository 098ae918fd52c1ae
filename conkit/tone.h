// A tone of the PC speaker.
#pragma once
#include <cstdint>

// SpeakerTone, WaitMilliseconds, SpeakerOff.
void Beep(uint16_t hertz, uint16_t milliseconds);
// The tone of a refused key, which a key typed while the last tone sounded
// does without: refusing a paste costs one tone, not one a key.
void RefusalTone(uint16_t hertz, uint16_t milliseconds);
