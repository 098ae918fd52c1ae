// The files of a QWK packet that are read, CONTROL.DAT, MESSAGES.DAT and
// HEADERS.DAT, or of a reply packet, BBSID.MSG and HEADERS.DAT, taken from
// a ZIP file (through libarchive) or from a directory. Nothing is
// extracted to the disk; names are matched without regard to case.
#pragma once
#include <cstddef>
#include <string>

#include "doshost/errors/host_failure.h"
#include "qwkhandoff/qwk_packet.h"

// No entry larger than these is read: a packet cannot fill the memory.
constexpr size_t maxMessagesDatSize = 64u * 1024 * 1024;
constexpr size_t maxControlDatSize = 64u * 1024;

// A QWK packet's CONTROL.DAT and MESSAGES.DAT, or a reply packet's
// BBSID.MSG (in messagesDat, reply set, replyName its file's name); and
// HEADERS.DAT beside either when there is one.
struct PacketFiles {
  std::string controlDat;
  std::string messagesDat;
  std::string headersDat;
  bool reply = false;
  std::string replyName;
};

// Each returns NoFailure, or what is wrong: found holds it in one line
// (without the packet's name), file the packet.
HostFailure ReadPacketFiles(const std::string& path, PacketFiles& files);
HostFailure ReadZipPacket(const std::string& path, PacketFiles& files);
HostFailure ReadZipPacketFromMemory(const void* bytes, size_t size, PacketFiles& files);
HostFailure ReadDirectoryPacket(const std::string& path, PacketFiles& files);

// A packet opened for its messages to be read as they come: its small
// files read whole into files (messagesDat stays empty, unless the ZIP
// file does not declare the size of MESSAGES.DAT), the messages left open.
struct archive;
struct PacketStream {
  PacketFiles files;
  MessageStream messages;
  archive* zip = nullptr;
  int fd = -1;
  PacketStream() = default;
  PacketStream(const PacketStream&) = delete;
  PacketStream& operator=(const PacketStream&) = delete;
  ~PacketStream();
};
HostFailure OpenPacketStream(const std::string& path, PacketStream& stream);

// What ReadPacketFiles checks of the MESSAGES.DAT it found: a whole number
// of blocks.
HostFailure CheckMessagesDatSize(const PacketFiles& files);
