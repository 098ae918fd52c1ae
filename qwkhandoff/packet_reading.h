// A packet read whole and checked, its text in code page 437, and the
// hand-off file of one of its messages.
#pragma once
#include <string>
#include <vector>

#include "doshost/errors/host_failure.h"

#include "qwkhandoff/handoff_writer.h"
#include "qwkhandoff/packet_charset.h"
#include "qwkhandoff/qwk_packet.h"

struct Packet {
  QwkControl control;
  std::string packetId;
  QwkMessages read;
  std::string charset;         // as given; empty: each message by its bytes
  bool reply = false;          // a reply packet: the user's own messages
  CharsetCounts controlCounts;  // of CONTROL.DAT
};

// NoFailure, or why the packet cannot be used (found says it). The
// damaged messages are said at once.
HostFailure ReadPacket(const std::string& path, const std::string& charset, Packet& packet);

// What of the messages of this run (packet indexes) had to become '?',
// naming them; and of CONTROL.DAT when hand-off files are written.
void SayWhatBecameQuestionMarks(const Packet& packet, const std::vector<size_t>& chosen, bool handoffs);

// 0, or exitDamaged when messages were skipped as damaged.
int EndCode(const Packet& packet);

// The hand-off file of message; says so when its text had to be cut.
HandoffText HandoffOf(const Packet& packet, const QwkMessage& message);
