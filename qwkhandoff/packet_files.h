// The two files of a QWK packet that are read, CONTROL.DAT and MESSAGES.DAT,
// taken from a ZIP file (through libarchive) or from a directory. Nothing is
// extracted to the disk; names are matched without regard to case.
#pragma once
#include <cstddef>
#include <string>

// No entry larger than these is read: a packet cannot fill the memory.
constexpr size_t maxMessagesDatSize = 64u * 1024 * 1024;
constexpr size_t maxControlDatSize = 64u * 1024;

struct PacketFiles {
  std::string controlDat;
  std::string messagesDat;
};

// Each returns an empty text on success, else what is wrong, in one line
// (without the packet's name).
std::string ReadPacketFiles(const std::string& path, PacketFiles& files);
std::string ReadZipPacket(const std::string& path, PacketFiles& files);
std::string ReadZipPacketFromMemory(const void* bytes, size_t size, PacketFiles& files);
std::string ReadDirectoryPacket(const std::string& path, PacketFiles& files);

// What ReadPacketFiles checks of the MESSAGES.DAT it found: a whole number
// of blocks.
std::string CheckMessagesDatSize(const PacketFiles& files);
