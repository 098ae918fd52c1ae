// The strict archive reader and the mail made from each block: whatever
// the bytes, the pieces cover them exactly, in order; a piece is a block
// only when the writer, given its fields, writes its bytes; and every
// message is UTF-8 with LF line ends, no CR, no NUL, lines within the 998
// octets of 8bit mail, an mbox quoting every "From " line of its text.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "archiveblock/block_reader.h"
#include "archiveblock/block_writer.h"
#include "fuzz_support.h"
#include "qwkhandoff/mail_message.h"

namespace {

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<uint8_t>(text[i]);
    size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    if (more == 9 || i + more >= text.size()) return false;
    for (size_t k = 1; k <= more; ++k) {
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

void CheckMail(const std::string& mail, bool mboxrd) {
  Require(IsUtf8(mail), "a message that is not UTF-8");
  Require(mail.find('\r') == std::string::npos && mail.find('\0') == std::string::npos, "a CR or NUL in a message");
  size_t body = mail.find("\n\n");
  Require(body != std::string::npos, "no empty line after the header");
  size_t at = 0;
  while (at < mail.size()) {
    size_t end = mail.find('\n', at);
    Require(end != std::string::npos, "a message whose last line has no end");
    Require(end - at <= 998, "a line longer than 998 octets");
    if (mboxrd && at > body) Require(mail.compare(at, 5, "From ") != 0, "an unquoted From line");
    at = end + 1;
  }
}

std::string Rewritten(const ReadBlock& block, const std::string& conference, uint8_t status) {
  std::string bytes;
  BlockHead head{block.fromUser,    block.toUser,     conference, block.messageNumber, block.referNumber,
                 block.subjectLine, block.postedDate, block.postedTime, status};
  AppendBlockHead(bytes, head);
  AppendRuleLine(bytes, '-');
  for (const std::string& line : block.text) AppendBlockTextLine(bytes, line);
  AppendRuleLine(bytes, '=');
  return bytes;
}

// The status the save type was written from.
uint8_t StatusOf(const std::string& saveType) {
  for (int c = 0; c < 256; ++c) {
    if (SaveTypeText(static_cast<uint8_t>(c)) == saveType) return static_cast<uint8_t>(c);
  }
  Finding("a block of a save type no status gives");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  int fd = memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) Finding("no memory file");
  ArchiveSource source;
  StartArchiveSource(source, fd, size);
  ArchivePiece piece;
  uint64_t next = 0;
  MailContext context{"fuzz.invalid", "<0000000000000000@zelvane.invalid>"};
  while (NextArchivePiece(source, piece, true)) {
    Require(piece.offset == next && piece.length > 0 && piece.offset + piece.length <= size, "pieces that do not tile");
    next = piece.offset + piece.length;
    if (piece.kind != PieceKind::Block) continue;
    const ReadBlock& block = piece.block;
    std::string_view found = bytes.substr(piece.offset, piece.length);
    std::string conference(found.substr(found.find("\r\n") + 2 + 16, 6));
    Require(Rewritten(block, conference, StatusOf(block.saveType)) == found, "a block the writer would not write");
    std::string mail = MailHeaderOf(block, piece.hash, context);
    std::string mbox = mail;
    AppendMailBody(mail, block, false);
    AppendMailBody(mbox, block, true);
    CheckMail(mail, false);
    CheckMail(mbox, true);
  }
  Require(source.error == 0 && next == size, "bytes left unread");
  close(fd);
  return 0;
}
