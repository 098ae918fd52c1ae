#include "conkit/tone.h"

#include "conkit/console.h"

void Beep(uint16_t hertz, uint16_t milliseconds) {
  SpeakerTone(hertz);
  WaitMilliseconds(milliseconds);
  SpeakerOff();
}

void RefusalTone(uint16_t hertz, uint16_t milliseconds) {
  if (KeyTypedDuringATone()) return;
  Beep(hertz, milliseconds);
}
