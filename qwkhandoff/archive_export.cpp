#include "qwkhandoff/archive_export.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "archiveblock/block_reader.h"
#include "archiveblock/block_writer.h"
#include "doshost/calls/host_io.h"
#include "doshost/calls/unique_fd.h"
#include "qwkhandoff/archived_blocks.h"
#include "qwkhandoff/mail_message.h"
#include "qwkhandoff/reports.h"

bool ReadExportFormat(const std::string& word, ExportFormat& format) {
  if (word == "mbox") format = ExportFormat::Mbox;
  else if (word == "maildir") format = ExportFormat::Maildir;
  else return false;
  return true;
}

// A failure of the export, said once where it happened.
struct ExportFault {
  int code = 0;
};

static ExportFault Fault(int code, const std::string& text) {
  Say(text);
  return ExportFault{code};
}

static std::string Why(int error) { return std::strerror(error); }

// ---- the archive

struct OpenArchive {
  UniqueFd fd;
  uint64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

// The size is taken under the lock STOWMAIL appends under, so it ends
// after a whole run's block, never inside one being written.
static ExportFault OpenForExport(const std::string& path, OpenArchive& archive) {
  archive.fd.Reset(OpenArchiveForReading(path));
  if (!archive.fd.IsOpen()) return Fault(exitBadPacket, Printable(path) + ": the archive cannot be read: " + Why(errno));
  struct stat st {};
  int locked = HostFlock(archive.fd.Get(), LOCK_SH);
  int statted = HostFstat(archive.fd.Get(), &st);
  int error = errno;
  if (locked == 0) HostFlock(archive.fd.Get(), LOCK_UN);
  if (statted != 0) return Fault(exitBadPacket, Printable(path) + ": the archive cannot be read: " + Why(error));
  archive.size = static_cast<uint64_t>(st.st_size);
  archive.device = st.st_dev;
  archive.inode = st.st_ino;
  return {};
}

// ---- which message each one answers

// The messages that blocks answer, by key (conference and number), sorted,
// each with the hash of the first block of that key once it is found: 16
// bytes and a bit for each message answered, none for the others.
struct ReplyIndex {
  std::vector<std::pair<uint64_t, uint64_t>> answered;
  std::vector<bool> found;
};

static bool NamesNoMessage(const std::string& refer) { return refer.find_first_not_of("0 ") == std::string::npos; }

static std::vector<std::pair<uint64_t, uint64_t>>::iterator Answered(ReplyIndex& index, uint64_t key) {
  auto found = std::lower_bound(index.answered.begin(), index.answered.end(), std::make_pair(key, uint64_t{0}),
                                [](const auto& a, const auto& b) { return a.first < b.first; });
  return found != index.answered.end() && found->first == key ? found : index.answered.end();
}

// Each block of the archive to see, text left out; its bytes read once.
template <typename See>
static ExportFault EachBlock(const std::string& path, const OpenArchive& archive, See see) {
  ArchiveSource source;
  StartArchiveSource(source, archive.fd.Get(), archive.size);
  ArchivePiece piece;
  while (NextArchivePiece(source, piece, false)) {
    if (piece.kind == PieceKind::Block) see(piece);
  }
  if (source.error != 0) return Fault(exitBadPacket, Printable(path) + ": the archive cannot be read: " + Why(source.error));
  return {};
}

// Two reads before the export: the messages answered, then the block of
// each, wherever in the archive the answer stands.
static ExportFault IndexArchive(const std::string& path, const OpenArchive& archive, ReplyIndex& index) {
  // Room for as many blocks as the archive can hold, taken but not touched:
  // growing by doubling would hold the old and the new copy at once.
  try {
    index.answered.reserve(
        static_cast<size_t>(std::min<uint64_t>(archive.size / blockBytesAtLeast + 1, uint64_t{1} << 26)));
  } catch (const std::bad_alloc&) {
  }
  ExportFault fault = EachBlock(path, archive, [&index](const ArchivePiece& piece) {
    if (!NamesNoMessage(piece.block.referNumber)) {
      index.answered.emplace_back(MessageKeyOf(piece.block.conference, piece.block.referNumber), 0);
    }
  });
  if (fault.code != 0) return fault;
  std::sort(index.answered.begin(), index.answered.end());
  index.answered.erase(std::unique(index.answered.begin(), index.answered.end()), index.answered.end());
  index.found.assign(index.answered.size(), false);
  if (index.answered.empty()) return {};
  return EachBlock(path, archive, [&index](const ArchivePiece& piece) {
    auto answered = Answered(index, MessageKeyOf(piece.block.conference, piece.block.messageNumber));
    if (answered == index.answered.end()) return;
    size_t at = static_cast<size_t>(answered - index.answered.begin());
    if (index.found[at]) return;
    index.found[at] = true;
    answered->second = piece.hash;
  });
}

static std::string InReplyTo(ReplyIndex& index, const ReadBlock& block) {
  if (NamesNoMessage(block.referNumber)) return {};
  auto answered = Answered(index, MessageKeyOf(block.conference, block.referNumber));
  if (answered == index.answered.end() || !index.found[static_cast<size_t>(answered - index.answered.begin())]) return {};
  return MessageIdOf(answered->second);
}

// ---- the progress line, on a terminal only

struct Progress {
  bool shown = false;
  uint64_t size = 0;
  int percent = -1;
  std::string name;
};

static void WriteStderr(const std::string& text) { (void)!HostWrite(STDERR_FILENO, text.data(), text.size()); }

static void ShowProgress(Progress& progress, uint64_t at) {
  if (!progress.shown || progress.size == 0) return;
  int percent = static_cast<int>(at * 100 / progress.size);
  if (percent == progress.percent) return;
  progress.percent = percent;
  WriteStderr("\rqwkhandoff: " + progress.name + ": exporting, " + std::to_string(percent) + "%");
}

static void EndProgress(const Progress& progress) {
  if (progress.shown && progress.percent >= 0) WriteStderr("\r\x1b[K");
}

// ---- writing

static ExportFault WriteAll(int fd, const std::string& bytes, const std::string& what) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = HostWrite(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return Fault(exitOutput, what + " cannot be written: " + Why(wrote < 0 ? errno : ENOSPC));
    done += static_cast<size_t>(wrote);
  }
  return {};
}

static std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.PID.tmp" beside path, built by appending: GCC 12 warns falsely on
// "..." + a temporary.
static std::string TemporaryName(const std::string& path) {
  std::string name = ".";
  name += BaseOf(path);
  name += ".";
  name += std::to_string(getpid());
  name += ".tmp";
  return name;
}

// The mbox: standard output, or a new file beside FILE (unnamed where the
// file system allows) that takes FILE's name only when it is whole.
struct MboxOut {
  int fd = STDOUT_FILENO;
  UniqueFd file;
  UniqueFd dir;
  std::string what = "standard output";
  std::string path;
  std::string temporary;  // its name while it has one
  std::string buffer;
};

static ExportFault OpenMbox(const std::string& path, const OpenArchive& archive, MboxOut& out) {
  if (path.empty()) return {};
  out.what = Printable(path);
  out.path = path;
  if (BaseOf(path).empty()) return Fault(exitUsage, out.what + ": names a directory, not a file");
  out.dir.Reset(HostOpen(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!out.dir.IsOpen()) return Fault(exitOutput, out.what + " cannot be written: " + Why(errno));
  // The rename would put the mbox in the archive's place.
  struct stat there {};
  if (HostFstatAt(out.dir.Get(), BaseOf(path).c_str(), &there, true) == 0 && there.st_dev == archive.device &&
      there.st_ino == archive.inode) {
    return Fault(exitUsage, out.what + " is the archive itself; nothing was written");
  }
  out.file.Reset(HostOpenAt(out.dir.Get(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
  if (!out.file.IsOpen()) {
    out.temporary = TemporaryName(path);
    out.file.Reset(HostOpenAt(out.dir.Get(), out.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.file.IsOpen()) {
      out.temporary.clear();
      return Fault(exitOutput, out.what + " cannot be written: " + Why(errno));
    }
  }
  out.fd = out.file.Get();
  return {};
}

static ExportFault FlushMbox(MboxOut& out, size_t above) {
  if (out.buffer.size() <= above) return {};
  ExportFault fault = WriteAll(out.fd, out.buffer, out.what);
  out.buffer.clear();
  return fault;
}

static ExportFault FinishMbox(MboxOut& out) {
  if (ExportFault fault = FlushMbox(out, 0); fault.code != 0) return fault;
  if (!out.file.IsOpen()) return {};
  if (HostFdatasync(out.fd) != 0) return Fault(exitOutput, out.what + " cannot be written: " + Why(errno));
  if (out.temporary.empty()) {
    out.temporary = TemporaryName(out.path);
    if (HostLinkOpenFile(out.fd, out.dir.Get(), out.temporary.c_str()) != 0) {
      int error = errno;
      out.temporary.clear();
      return Fault(exitOutput, out.what + " cannot be written: " + Why(error));
    }
  }
  if (HostRenameAt(out.dir.Get(), out.temporary.c_str(), out.dir.Get(), BaseOf(out.path).c_str()) != 0) {
    return Fault(exitOutput, out.what + " cannot be written: " + Why(errno));
  }
  out.temporary.clear();
  if (HostFsync(out.dir.Get()) != 0 && errno != EINVAL) {
    return Fault(exitOutput, out.what + " is written but may not survive a crash: " + Why(errno));
  }
  return {};
}

static void AbandonMbox(MboxOut& out) {
  if (!out.temporary.empty()) HostUnlinkAt(out.dir.Get(), out.temporary.c_str());
}

// The Maildir: its three folders, and the base names (before ':') of the
// messages already in new/ and cur/, as 64-bit keys, sorted.
struct MaildirOut {
  std::string what;
  UniqueFd dir;
  UniqueFd tmp;
  UniqueFd fresh;  // new/
  UniqueFd cur;
  std::vector<uint64_t> present;
  size_t added = 0;
};

static uint64_t NameKey(std::string_view name) { return MessageKeyOf(name, ""); }

static ExportFault OpenFolder(MaildirOut& out, int parent, const char* name, UniqueFd& folder) {
  if (HostMakeDirAt(parent, name, 0700) != 0 && errno != EEXIST) {
    return Fault(exitOutput, out.what + ": " + name + " cannot be made: " + Why(errno));
  }
  folder.Reset(HostOpenAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.IsOpen()) return Fault(exitOutput, out.what + ": " + name + " cannot be opened: " + Why(errno));
  return {};
}

static ExportFault ListFolder(MaildirOut& out, int folder, const char* name) {
  int listed = HostOpenAt(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listed >= 0 ? HostFdOpenDir(listed) : nullptr;
  if (!dir) {
    if (listed >= 0) HostClose(listed);
    return Fault(exitOutput, out.what + ": " + name + " cannot be read: " + Why(errno));
  }
  errno = 0;
  while (dirent* entry = HostReadDir(dir)) {
    std::string_view file = entry->d_name;
    if (file == "." || file == "..") continue;
    out.present.push_back(NameKey(file.substr(0, file.find(':'))));
    errno = 0;
  }
  int error = errno;
  HostCloseDir(dir);
  if (error != 0) return Fault(exitOutput, out.what + ": " + name + " cannot be read: " + Why(error));
  return {};
}

// The directory and any missing ones above it, as mkdir -p makes them.
static int MakeDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (!part.empty() && HostMakeDirAt(AT_FDCWD, part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) return 0;
  }
}

static ExportFault OpenMaildir(const std::string& path, MaildirOut& out) {
  out.what = Printable(path);
  if (int error = MakeDirectories(path); error != 0) return Fault(exitOutput, out.what + " cannot be made: " + Why(error));
  out.dir.Reset(HostOpen(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!out.dir.IsOpen()) return Fault(exitOutput, out.what + " cannot be opened: " + Why(errno));
  for (auto [name, folder] : {std::pair{"tmp", &out.tmp}, std::pair{"new", &out.fresh}, std::pair{"cur", &out.cur}}) {
    if (ExportFault fault = OpenFolder(out, out.dir.Get(), name, *folder); fault.code != 0) return fault;
  }
  if (ExportFault fault = ListFolder(out, out.fresh.Get(), "new"); fault.code != 0) return fault;
  if (ExportFault fault = ListFolder(out, out.cur.Get(), "cur"); fault.code != 0) return fault;
  std::sort(out.present.begin(), out.present.end());
  return {};
}

static bool IsRead(const std::string& saveType) { return saveType.ends_with("/Read"); }

// The name is the block's: the same block gets the same name in every
// export. A read message goes to cur/ marked seen, as a reader leaves it.
static ExportFault DeliverToMaildir(MaildirOut& out, const ArchivePiece& piece, const std::string& message) {
  std::string name = MessageIdOf(piece.hash).substr(1, 16) + ".zelvane";
  if (std::binary_search(out.present.begin(), out.present.end(), NameKey(name))) return {};
  bool read = IsRead(piece.block.saveType);
  int folder = read ? out.cur.Get() : out.fresh.Get();
  std::string final = read ? name + ":2,S" : name;
  struct stat st {};
  if (HostFstatAt(folder, final.c_str(), &st, false) == 0) return {};  // the same block earlier in this export
  std::string where = out.what + "/tmp/" + name;
  UniqueFd file(HostOpenAt(out.tmp.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.IsOpen() && errno == EEXIST && HostUnlinkAt(out.tmp.Get(), name.c_str()) == 0) {
    file.Reset(HostOpenAt(out.tmp.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  if (!file.IsOpen()) return Fault(exitOutput, where + " cannot be made: " + Why(errno));
  ExportFault fault = WriteAll(file.Get(), message, where);
  if (fault.code == 0 && HostFdatasync(file.Get()) != 0) fault = Fault(exitOutput, where + " cannot be written: " + Why(errno));
  if (fault.code == 0 && HostRenameAt(out.tmp.Get(), name.c_str(), folder, final.c_str()) != 0) {
    fault = Fault(exitOutput, where + " cannot be moved: " + Why(errno));
  }
  if (fault.code != 0) {
    HostUnlinkAt(out.tmp.Get(), name.c_str());
    return fault;
  }
  ++out.added;
  return {};
}

static ExportFault FinishMaildir(MaildirOut& out) {
  for (int folder : {out.fresh.Get(), out.cur.Get()}) {
    if (HostFsync(folder) != 0 && errno != EINVAL) {
      return Fault(exitOutput, out.what + " is written but may not survive a crash: " + Why(errno));
    }
  }
  return {};
}

// ---- the whole export

struct ExportRun {
  const ExportRequest* request;
  OpenArchive archive;
  ReplyIndex index;
  MailContext context;
  MboxOut mbox;
  MaildirOut maildir;
  Progress progress;
  size_t exported = 0;
  size_t leftOut = 0;
};

static ExportFault ExportBlock(ExportRun& run, const ArchivePiece& piece) {
  run.context.inReplyTo = InReplyTo(run.index, piece.block);
  std::string message = MailHeaderOf(piece.block, piece.hash, run.context);
  ++run.exported;
  if (run.request->format == ExportFormat::Maildir) {
    AppendMailBody(message, piece.block, false);
    return DeliverToMaildir(run.maildir, piece, message);
  }
  run.mbox.buffer += MboxFromLine(piece.block, run.context);
  // The mbox readers' mark of a message read, as the Maildir's cur/ is.
  if (IsRead(piece.block.saveType)) run.mbox.buffer += "Status: RO\n";
  run.mbox.buffer += message;
  AppendMailBody(run.mbox.buffer, piece.block, true);
  run.mbox.buffer += '\n';
  return FlushMbox(run.mbox, 1u << 20);
}

static void SayLeftOut(ExportRun& run, const ArchivePiece& piece) {
  ++run.leftOut;
  EndProgress(run.progress);
  run.progress.percent = -1;
  Say(Printable(run.request->archive) + ": bytes " + std::to_string(piece.offset) + " to " +
      std::to_string(piece.offset + piece.length - 1) + " are no whole message block; left out");
}

static ExportFault ExportPieces(ExportRun& run) {
  ArchiveSource source;
  StartArchiveSource(source, run.archive.fd.Get(), run.archive.size);
  ArchivePiece piece;
  while (NextArchivePiece(source, piece, true)) {
    if (piece.kind == PieceKind::Block) {
      if (ExportFault fault = ExportBlock(run, piece); fault.code != 0) return fault;
    } else if (piece.kind == PieceKind::NotABlock) {
      SayLeftOut(run, piece);
    }
    ShowProgress(run.progress, piece.offset + piece.length);
  }
  if (source.error != 0) {
    return Fault(exitBadPacket, Printable(run.request->archive) + ": the archive cannot be read: " + Why(source.error));
  }
  return {};
}

static ExportFault OpenTarget(ExportRun& run) {
  if (run.request->format == ExportFormat::Maildir) return OpenMaildir(run.request->target, run.maildir);
  return OpenMbox(run.request->target, run.archive, run.mbox);
}

static ExportFault FinishTarget(ExportRun& run) {
  if (run.request->format == ExportFormat::Maildir) return FinishMaildir(run.maildir);
  return FinishMbox(run.mbox);
}

static std::string Summary(const ExportRun& run) {
  std::string summary = Printable(run.request->archive) + ": " + Messages(run.exported) + " exported";
  if (run.request->format == ExportFormat::Maildir) {
    summary += ", ";
    summary += std::to_string(run.maildir.added);
    summary += " of them new in " + run.maildir.what;
  }
  if (run.leftOut > 0) {
    summary += "; ";
    summary += std::to_string(run.leftOut);
    summary += " pieces of text left out";
  }
  return summary;
}

int ExportArchive(const ExportRequest& request) {
  ExportRun run;
  run.request = &request;
  run.context.domain = DomainOfArchive(request.archive);
  if (ExportFault fault = OpenForExport(request.archive, run.archive); fault.code != 0) return fault.code;
  if (ExportFault fault = IndexArchive(request.archive, run.archive, run.index); fault.code != 0) return fault.code;
  if (ExportFault fault = OpenTarget(run); fault.code != 0) return fault.code;
  run.progress.shown = isatty(STDERR_FILENO) == 1;
  run.progress.size = run.archive.size;
  run.progress.name = Printable(request.archive);
  ExportFault fault = ExportPieces(run);
  EndProgress(run.progress);
  if (fault.code == 0) fault = FinishTarget(run);
  if (fault.code != 0) {
    AbandonMbox(run.mbox);
    return fault.code;
  }
  Say(Summary(run));
  return run.leftOut > 0 ? exitDamaged : exitDone;
}
