// A tone of the PC speaker.
#pragma once
#include <cstdint>

// SpeakerTone, WaitMilliseconds, SpeakerOff.
void Beep(uint16_t hertz, uint16_t milliseconds);
