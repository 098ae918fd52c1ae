// A packet read whole and checked, its text in code page 437, and the
// hand-off file of one of its messages.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "doshost/errors/host_failure.h"

#include "qwkhandoff/handoff_writer.h"
#include "qwkhandoff/message_headers.h"
#include "qwkhandoff/packet_files.h"
#include "qwkhandoff/packet_charset.h"
#include "qwkhandoff/qwk_packet.h"

struct Packet {
  std::string path;  // as the user named it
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

// The head of a packet whose files were read: CONTROL.DAT (or, for a
// reply packet, what stands for it) in code page 437 and the BBS ID,
// refused when it cannot name an archive file.
HostFailure ReadPacketHead(const std::string& path, const PacketFiles& files, std::string_view firstBlock,
                           const std::string& charset, Packet& packet);

// What the packet says of a message beyond its header block (HEADERS.DAT,
// extended-QWK lines, its character set label, a reply's fields), before
// its text is read into code page 437; and the line that says a label
// could not be read.
void ReadMessageLabels(const HeaderSections& sections, bool reply, QwkMessage& message);
void SayUnknownLabel(const std::string& packetPath, const QwkMessage& message);

// What became '?' in the messages of a run, gathered a message at a time:
// how many in how many messages, the first of them named.
struct QuestionMarks {
  struct Kind {
    size_t messages = 0;
    size_t count = 0;
    std::string first;               // the first message's name
    std::vector<std::string> names;  // CONF/NUMBER of the first few
  };
  Kind unmapped;
  Kind invalid;
};
void AddQuestionMarks(QuestionMarks& marks, const QwkMessage& message);
void SayQuestionMarks(const std::string& packetPath, const QuestionMarks& marks, const std::string& charset);

// What of the messages of this run (packet indexes) had to become '?',
// naming them; and of CONTROL.DAT when hand-off files are written.
void SayWhatBecameQuestionMarks(const Packet& packet, const std::vector<size_t>& chosen, bool handoffs);

// 0, or exitDamaged when messages were skipped as damaged.
int EndCode(const Packet& packet);

// The hand-off file of message; says so when its text had to be cut.
HandoffText HandoffOf(const Packet& packet, const QwkMessage& message);
