// The messages an archive holds already, known by the head of the block
// STOWMAIL wrote for each: conference and number, date, time, From and
// Subject. A packet stowed twice is then not archived twice.
#pragma once
#include <string>
#include <string_view>
#include <unordered_set>

#include "qwkhandoff/qwk_packet.h"

using BlockKeys = std::unordered_set<std::string>;

// The key of the block STOWMAIL writes for the hand-off file of message.
std::string BlockKeyOf(const QwkMessage& message);

// The keys of every block head that lies whole in bytes, a piece of an
// archive. A head is a line of 79 '=' (the end of the header or of the
// block before) and the lines From, Conf & Msg Num and Subject after it.
// atStart: bytes begin the archive, so a line may begin at their first
// byte.
void CollectBlockKeys(std::string_view bytes, bool atStart, BlockKeys& keys);

// The keys of the archive at hostPath, read once from start to end; none
// when there is no such file. 0, or the errno of the call that failed.
int ReadBlockKeys(const std::string& hostPath, BlockKeys& keys);
