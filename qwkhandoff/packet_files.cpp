#include "qwkhandoff/packet_files.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "doshost/calls/host_io.h"
#include "doshost/files/safe_open.h"
#include "qwkhandoff/qwk_packet.h"

enum class PacketEntry { Other, Control, Messages, Headers, Reply };
constexpr int entryKinds = 5;

// A packet whose content cannot be used reads as a damaged file does.
static HostFailure PacketFailure(const std::string& path, std::string fault) {
  if (fault.empty()) return NoFailure();
  return Refused(ErrDiskRead, path, std::move(fault));
}

// One that cannot be opened says the system's words for why.
static HostFailure NotOpened(const std::string& path, int hostErrno) {
  HostFailure failure = CallFailed("open", hostErrno, path);
  failure.found = std::string("it cannot be opened: ") + std::strerror(hostErrno);
  return failure;
}

// A reply packet's messages are BBSID.MSG: a name of one to eight
// characters before ".MSG".
static bool IsReplyName(const char* name) {
  size_t length = std::strlen(name);
  return length > 4 && length <= 12 && strcasecmp(name + length - 4, ".MSG") == 0 && std::strchr(name, '/') == nullptr;
}

static PacketEntry EntryOf(const char* name) {
  if (name == nullptr) return PacketEntry::Other;
  if (strcasecmp(name, "CONTROL.DAT") == 0) return PacketEntry::Control;
  if (strcasecmp(name, "MESSAGES.DAT") == 0) return PacketEntry::Messages;
  if (strcasecmp(name, "HEADERS.DAT") == 0) return PacketEntry::Headers;
  if (IsReplyName(name)) return PacketEntry::Reply;
  return PacketEntry::Other;
}

static const char* EntryName(PacketEntry entry) {
  switch (entry) {
    case PacketEntry::Control: return "CONTROL.DAT";
    case PacketEntry::Headers: return "HEADERS.DAT";
    case PacketEntry::Reply: return "BBSID.MSG";
    default: return "MESSAGES.DAT";
  }
}

static size_t EntryBound(PacketEntry entry) {
  return entry == PacketEntry::Control ? maxControlDatSize : maxMessagesDatSize;
}

static std::string& EntryData(PacketEntry entry, PacketFiles& files) {
  switch (entry) {
    case PacketEntry::Control: return files.controlDat;
    case PacketEntry::Headers: return files.headersDat;
    default: return files.messagesDat;
  }
}

// Returns a copy, since libarchive's text belongs to the archive and is gone after
// archive_read_free.
static std::string ErrorText(archive* zip) {
  const char* why = archive_error_string(zip);
  return why != nullptr ? why : "unreadable entry";
}

static std::string TooLarge(PacketEntry entry) {
  return std::string(EntryName(entry)) + " is larger than " + std::to_string(EntryBound(entry)) + " bytes";
}

static std::string MissingEntries(bool haveControl, bool haveMessages) {
  if (!haveControl && !haveMessages) return "it holds no CONTROL.DAT and no MESSAGES.DAT";
  if (!haveControl) return "it holds no CONTROL.DAT";
  if (!haveMessages) return "it holds no MESSAGES.DAT";
  return {};
}

// Reads the current entry's data, stopping at the entry's bound.
static std::string ReadZipEntry(archive* zip, PacketEntry entry, std::string& into) {
  into.clear();
  char chunk[65536];
  for (;;) {
    la_ssize_t got = archive_read_data(zip, chunk, sizeof chunk);
    if (got == 0) return {};
    if (got < 0) return std::string(EntryName(entry)) + " cannot be read: " + ErrorText(zip);
    // Tested before the append, so the string does not outgrow the bound: a CONTROL.DAT of exactly
    // 65536 bytes passes, one of 65537 is refused.
    if (into.size() + static_cast<size_t>(got) > EntryBound(entry)) return TooLarge(entry);
    into.append(chunk, static_cast<size_t>(got));
  }
}

// One rule for a ZIP file and a directory: the exact upper-case name wins
// over other ways of writing it; among those, the first in byte order, so
// that the choice does not depend on the order of the entries.
static bool BetterName(const std::string& name, const std::string& chosen, PacketEntry entry) {
  if (chosen.empty()) return true;
  if (entry == PacketEntry::Reply) return name < chosen;
  if (chosen == EntryName(entry)) return false;
  return name == EntryName(entry) || name < chosen;
}

static std::string CannotBeRead(PacketEntry entry, int hostErrno) {
  return std::string(EntryName(entry)) + " cannot be read: " + std::strerror(hostErrno);
}

static std::string NotAPlainFile(PacketEntry entry) { return std::string(EntryName(entry)) + " is not a regular file"; }

// What was chosen for one entry: its name, and its data or what is wrong.
struct ChosenEntry {
  std::string name;
  std::string fault;
  long long size = -1;  // as the ZIP file declares it; -1: not declared
};

// Which of a packet's entries are read: a QWK packet's, or a reply
// packet's when there is no MESSAGES.DAT.
static std::string ChosenFault(const ChosenEntry* chosen, PacketFiles& files) {
  const ChosenEntry& control = chosen[static_cast<int>(PacketEntry::Control)];
  const ChosenEntry& messages = chosen[static_cast<int>(PacketEntry::Messages)];
  const ChosenEntry& headers = chosen[static_cast<int>(PacketEntry::Headers)];
  const ChosenEntry& reply = chosen[static_cast<int>(PacketEntry::Reply)];
  files.reply = messages.name.empty() && !reply.name.empty();
  if (files.reply) {
    files.replyName = reply.name;
    if (!reply.fault.empty()) return reply.fault;
    return headers.fault;
  }
  std::string fault = MissingEntries(!control.name.empty(), !messages.name.empty());
  if (!fault.empty()) return fault;
  if (!control.fault.empty()) return control.fault;
  if (!messages.fault.empty()) return messages.fault;
  return headers.fault;
}

// leaveMessages: MESSAGES.DAT (or BBSID.MSG) is chosen but not read, for
// its messages to be read as they come.
static std::string ReadZipEntries(archive* zip, PacketFiles& files, ChosenEntry* chosen, bool leaveMessages) {
  std::string replyData;
  bool anyEntry = false;
  for (;;) {
    archive_entry* header = nullptr;
    int status = archive_read_next_header(zip, &header);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      if (!anyEntry) return "it is not a ZIP file";
      return "the ZIP file is damaged: " + ErrorText(zip);
    }
    anyEntry = true;
    const char* pathname = archive_entry_pathname(header);
    PacketEntry entry = EntryOf(pathname);
    if (entry == PacketEntry::Other) continue;
    ChosenEntry& best = chosen[static_cast<int>(entry)];
    if (!BetterName(pathname, best.name, entry)) continue;
    best.name = pathname;
    // A link's data would be the name of its target: refused as the
    // directory refuses a FIFO or a device.
    if (archive_entry_filetype(header) != AE_IFREG) {
      best.fault = NotAPlainFile(entry);
    } else if (archive_entry_size_is_set(header) &&
               archive_entry_size(header) > static_cast<la_int64_t>(EntryBound(entry))) {
      best.fault = TooLarge(entry);
    } else if (leaveMessages && (entry == PacketEntry::Messages || entry == PacketEntry::Reply)) {
      best.fault.clear();
      best.size = archive_entry_size_is_set(header) ? archive_entry_size(header) : -1;
    } else {
      best.fault = ReadZipEntry(zip, entry, entry == PacketEntry::Reply ? replyData : EntryData(entry, files));
    }
  }
  if (!anyEntry) return "it is not a ZIP file";
  std::string fault = ChosenFault(chosen, files);
  if (files.reply) files.messagesDat = std::move(replyData);
  return fault;
}

static archive* NewZipReader() {
  archive* zip = archive_read_new();
  if (zip != nullptr) archive_read_support_format_zip(zip);
  return zip;
}

HostFailure ReadZipPacket(const std::string& path, PacketFiles& files) {
  archive* zip = NewZipReader();
  if (zip == nullptr) return PacketFailure(path, "no memory to read it");
  std::string fault;
  if (archive_read_open_filename(zip, path.c_str(), 65536) != ARCHIVE_OK) {
    fault = "it is not a ZIP file";
  } else {
    ChosenEntry chosen[entryKinds];
    fault = ReadZipEntries(zip, files, chosen, false);
  }
  archive_read_free(zip);
  return PacketFailure(path, fault);
}

HostFailure ReadZipPacketFromMemory(const void* bytes, size_t size, PacketFiles& files) {
  archive* zip = NewZipReader();
  if (zip == nullptr) return PacketFailure("", "no memory to read it");
  std::string fault;
  if (archive_read_open_memory(zip, bytes, size) != ARCHIVE_OK) {
    fault = "it is not a ZIP file";
  } else {
    ChosenEntry chosen[entryKinds];
    fault = ReadZipEntries(zip, files, chosen, false);
  }
  archive_read_free(zip);
  return PacketFailure("", fault);
}

// A regular file only: a FIFO or a device named MESSAGES.DAT must not hang
// the program or feed it without end.
static std::string ReadDirectoryEntry(const std::string& path, PacketEntry entry, std::string& into) {
  // Nor a link: in a directory as in a ZIP file, an entry is a plain file.
  OpenRequest request;
  request.access = O_RDONLY;
  request.followLinks = false;
  OpenedName opened;
  HostFailure failure = OpenHostPath(path, request, opened, Here::current());
  if (failure.Failed() && failure.hostErrno == 0) return NotAPlainFile(entry);
  if (failure.Failed()) return std::string(EntryName(entry)) + " cannot be opened: " + std::strerror(failure.hostErrno);
  int fd = opened.fd.Release();
  struct stat info {};
  std::string fault;
  if (HostFstat(fd, &info) != 0) {
    fault = CannotBeRead(entry, errno);
  } else if (!S_ISREG(info.st_mode)) {
    fault = NotAPlainFile(entry);
  } else if (static_cast<unsigned long long>(info.st_size) > EntryBound(entry)) {
    fault = TooLarge(entry);
  }
  into.clear();
  char chunk[65536];
  while (fault.empty()) {
    ssize_t got = HostRead(fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      fault = CannotBeRead(entry, errno);
    } else if (into.size() + static_cast<size_t>(got) > EntryBound(entry)) {
      fault = TooLarge(entry);  // it grew while being read
    } else {
      into.append(chunk, static_cast<size_t>(got));
    }
  }
  HostClose(fd);
  return fault;
}

// The names of the packet's files in the directory, the best of each kind.
// A listing that fails part way would leave a file out unseen: it ends the
// reading.
static HostFailure ListPacketDirectory(const std::string& path, std::string (&names)[entryKinds]) {
  DIR* directory = HostOpenDir(path.c_str());
  if (directory == nullptr) return NotOpened(path, errno);
  errno = 0;
  while (dirent* item = HostReadDir(directory)) {
    PacketEntry entry = EntryOf(item->d_name);
    if (entry != PacketEntry::Other) {
      std::string& chosen = names[static_cast<int>(entry)];
      if (BetterName(item->d_name, chosen, entry)) chosen = item->d_name;
    }
    errno = 0;
  }
  int fault = errno;
  // Nothing was written through the listing: its close cannot lose anything.
  HostCloseDir(directory);
  if (fault == 0) return NoFailure();
  HostFailure failure = CallFailed("readdir", fault, path);
  failure.found = std::string("it cannot be listed: ") + std::strerror(fault);
  return failure;
}

HostFailure ReadDirectoryPacket(const std::string& path, PacketFiles& files) {
  std::string names[entryKinds];
  HostFailure listed = ListPacketDirectory(path, names);
  if (listed.Failed()) return listed;
  ChosenEntry chosen[entryKinds];
  for (int kind = 1; kind < entryKinds; ++kind) {
    if (names[kind].empty()) continue;
    auto entry = static_cast<PacketEntry>(kind);
    chosen[kind].name = names[kind];
    std::string& into = entry == PacketEntry::Reply ? files.messagesDat : EntryData(entry, files);
    // A QWK packet's MESSAGES.DAT wins over a BBSID.MSG beside it.
    if (entry == PacketEntry::Reply && !names[static_cast<int>(PacketEntry::Messages)].empty()) continue;
    chosen[kind].fault = ReadDirectoryEntry(path + "/" + names[kind], entry, into);
  }
  return PacketFailure(path, ChosenFault(chosen, files));
}

static HostFailure CheckMessagesSize(const PacketFiles& files, size_t size) {
  if (size % qwkBlockSize == 0) return NoFailure();
  std::string name = files.reply ? files.replyName : "MESSAGES.DAT";
  return PacketFailure("", name + " is " + std::to_string(size) + " bytes, not a whole number of " +
                               std::to_string(qwkBlockSize) + "-byte blocks");
}

HostFailure CheckMessagesDatSize(const PacketFiles& files) { return CheckMessagesSize(files, files.messagesDat.size()); }

HostFailure ReadPacketFiles(const std::string& path, PacketFiles& files) {
  struct stat info {};
  if (HostStat(path.c_str(), &info) != 0) return NotOpened(path, errno);
  HostFailure failure;
  if (S_ISDIR(info.st_mode)) {
    failure = ReadDirectoryPacket(path, files);
  } else if (S_ISREG(info.st_mode)) {
    failure = ReadZipPacket(path, files);
  } else {
    failure = PacketFailure(path, "it is neither a ZIP file nor a directory");
  }
  // Checked only after a successful read, since a failed one may leave the strings empty or partly
  // filled.
  if (!failure.Failed()) failure = CheckMessagesDatSize(files);
  if (failure.Failed()) failure.file = path;
  return failure;
}

// ---- The messages read as they come

PacketStream::~PacketStream() {
  if (zip != nullptr) archive_read_free(zip);
  if (fd >= 0) HostClose(fd);
}

static const char* MessagesName(const PacketFiles& files) { return files.reply ? "BBSID.MSG" : "MESSAGES.DAT"; }

// The chosen entry of the ZIP file opened again and found, its data left
// to be read.
static std::string FindZipEntry(archive* zip, const std::string& name) {
  for (;;) {
    archive_entry* header = nullptr;
    int status = archive_read_next_header(zip, &header);
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return "the ZIP file is damaged: " + ErrorText(zip);
    const char* pathname = archive_entry_pathname(header);
    if (pathname != nullptr && name == pathname) return {};
  }
}

static HostFailure OpenZipStream(const std::string& path, PacketStream& stream) {
  PacketFiles& files = stream.files;
  ChosenEntry chosen[entryKinds];
  stream.zip = NewZipReader();
  if (stream.zip == nullptr) return PacketFailure(path, "no memory to read it");
  if (archive_read_open_filename(stream.zip, path.c_str(), 65536) != ARCHIVE_OK) {
    return PacketFailure(path, "it is not a ZIP file");
  }
  std::string fault = ReadZipEntries(stream.zip, files, chosen, true);
  archive_read_free(stream.zip);
  stream.zip = nullptr;
  if (!fault.empty()) return PacketFailure(path, fault);
  const ChosenEntry& messages = chosen[static_cast<int>(files.reply ? PacketEntry::Reply : PacketEntry::Messages)];

  stream.zip = NewZipReader();
  if (stream.zip == nullptr) return PacketFailure(path, "no memory to read it");
  if (archive_read_open_filename(stream.zip, path.c_str(), 65536) != ARCHIVE_OK) {
    return PacketFailure(path, "it is not a ZIP file");
  }
  fault = FindZipEntry(stream.zip, messages.name);
  if (!fault.empty()) return PacketFailure(path, fault);
  PacketEntry entry = files.reply ? PacketEntry::Reply : PacketEntry::Messages;
  if (messages.size < 0) {
    // A size the ZIP file does not declare is known only at the end: the
    // entry is read whole, as far as its bound.
    fault = ReadZipEntry(stream.zip, entry, files.messagesDat);
    if (!fault.empty()) return PacketFailure(path, fault);
    HostFailure size = CheckMessagesDatSize(files);
    if (size.Failed()) return size;
    stream.messages = MessageStreamOf(files.messagesDat);
    return NoFailure();
  }
  HostFailure size = CheckMessagesSize(files, static_cast<size_t>(messages.size));
  if (size.Failed()) return size;
  stream.messages = MessageStream{};
  stream.messages.blocks = static_cast<size_t>(messages.size) / qwkBlockSize;
  archive* zip = stream.zip;
  std::string* streamFault = &stream.messages.fault;
  std::string name = MessagesName(files);
  stream.messages.read = [zip, streamFault, name](char* into, size_t want) -> size_t {
    la_ssize_t got = archive_read_data(zip, into, want);
    if (got >= 0) return static_cast<size_t>(got);
    *streamFault = name + " cannot be read: " + ErrorText(zip);
    return 0;
  };
  return NoFailure();
}

static HostFailure OpenDirectoryStream(const std::string& path, PacketStream& stream) {
  PacketFiles& files = stream.files;
  std::string names[entryKinds];
  HostFailure listed = ListPacketDirectory(path, names);
  if (listed.Failed()) return listed;
  ChosenEntry chosen[entryKinds];
  for (PacketEntry entry : {PacketEntry::Control, PacketEntry::Headers, PacketEntry::Messages, PacketEntry::Reply}) {
    int kind = static_cast<int>(entry);
    chosen[kind].name = names[kind];
  }
  for (PacketEntry entry : {PacketEntry::Control, PacketEntry::Headers}) {
    int kind = static_cast<int>(entry);
    if (!names[kind].empty()) chosen[kind].fault = ReadDirectoryEntry(path + "/" + names[kind], entry, EntryData(entry, files));
  }
  std::string fault = ChosenFault(chosen, files);
  if (!fault.empty()) return PacketFailure(path, fault);
  PacketEntry entry = files.reply ? PacketEntry::Reply : PacketEntry::Messages;

  OpenRequest request;
  request.access = O_RDONLY;
  request.followLinks = false;
  OpenedName opened;
  HostFailure failure = OpenHostPath(path + "/" + names[static_cast<int>(entry)], request, opened, Here::current());
  if (failure.Failed() && failure.hostErrno == 0) return PacketFailure(path, NotAPlainFile(entry));
  if (failure.Failed()) {
    return PacketFailure(path, std::string(EntryName(entry)) + " cannot be opened: " + std::strerror(failure.hostErrno));
  }
  stream.fd = opened.fd.Release();
  struct stat info {};
  if (HostFstat(stream.fd, &info) != 0) return PacketFailure(path, CannotBeRead(entry, errno));
  if (!S_ISREG(info.st_mode)) return PacketFailure(path, NotAPlainFile(entry));
  if (static_cast<unsigned long long>(info.st_size) > EntryBound(entry)) return PacketFailure(path, TooLarge(entry));
  HostFailure size = CheckMessagesSize(files, static_cast<size_t>(info.st_size));
  if (size.Failed()) return size;
  stream.messages = MessageStream{};
  stream.messages.blocks = static_cast<size_t>(info.st_size) / qwkBlockSize;
  int fd = stream.fd;
  std::string* streamFault = &stream.messages.fault;
  std::string name = MessagesName(files);
  stream.messages.read = [fd, streamFault, name](char* into, size_t want) -> size_t {
    ssize_t got = HostRead(fd, into, want);
    if (got >= 0) return static_cast<size_t>(got);
    *streamFault = name + " cannot be read: " + std::strerror(errno);
    return 0;
  };
  return NoFailure();
}

HostFailure OpenPacketStream(const std::string& path, PacketStream& stream) {
  struct stat info {};
  if (HostStat(path.c_str(), &info) != 0) return NotOpened(path, errno);
  HostFailure failure;
  if (S_ISDIR(info.st_mode)) {
    failure = OpenDirectoryStream(path, stream);
  } else if (S_ISREG(info.st_mode)) {
    failure = OpenZipStream(path, stream);
  } else {
    failure = PacketFailure(path, "it is neither a ZIP file nor a directory");
  }
  if (failure.Failed()) failure.file = path;
  return failure;
}
