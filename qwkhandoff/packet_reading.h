// A packet read whole and checked, its text in code page 437, and the
// hand-off file of one of its messages.
#pragma once
#include <string>

#include "qwkhandoff/handoff_writer.h"
#include "qwkhandoff/qwk_packet.h"

struct Packet {
  QwkControl control;
  std::string packetId;
  QwkMessages read;
};

// False (the fault said) when the packet cannot be used. The damaged
// messages and the characters that had to become '?' are said too.
bool ReadPacket(const std::string& path, const std::string& charset, Packet& packet);

// 0, or exitDamaged when messages were skipped as damaged.
int EndCode(const Packet& packet);

// The hand-off file of message; says so when its text had to be cut.
HandoffText HandoffOf(const Packet& packet, const QwkMessage& message);
