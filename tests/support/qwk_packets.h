// QWK packets built in tests: CONTROL.DAT, MESSAGES.DAT block by block, and
// a ZIP file of entries (written with libarchive, in memory).
#pragma once
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

struct TestMessage {
  char status = ' ';
  std::string number = "1";
  std::string date = "03-14-95";
  std::string time = "21:07";
  std::string toName = "BOB JONES";
  std::string fromName = "ANN SMITH";
  std::string subject = "Turtle pictures";
  std::string referNumber = "";
  uint8_t activeFlag = 225;
  uint16_t conference = 12;
  std::vector<std::string> lines = {"Hello Bob,", "here they are."};
  bool lastLineEnded = true;   // a 0xE3 after the last line too
  char padding = ' ';          // of the last block
  std::string blockCount;      // as written; empty: the right count
  std::string rawText;         // the text as it stands, instead of lines
};

// Gives exactly width bytes: longer text loses its tail, shorter text is filled with spaces. "12"
// at width 6 becomes "12" and four spaces, or four spaces and "12" when rightAligned.
inline std::string QwkField(const std::string& text, size_t width, bool rightAligned = false) {
  std::string field = text.substr(0, width);
  if (rightAligned) return std::string(width - field.size(), ' ') + field;
  return field + std::string(width - field.size(), ' ');
}

inline std::string QwkText(const TestMessage& message) {
  if (!message.rawText.empty()) return message.rawText;
  std::string text;
  for (size_t i = 0; i < message.lines.size(); ++i) {
    text += message.lines[i];
    if (i + 1 < message.lines.size() || message.lastLineEnded) text += '\xE3';
  }
  return text;
}

// The header block and the text blocks of one message.
inline std::string QwkMessageBlocks(const TestMessage& message) {
  std::string text = QwkText(message);
  // Rounds up to whole blocks of 128 bytes: 26 bytes need 1 block, 128 still 1, 129 need 2, and
  // empty text none.
  size_t textBlocks = (text.size() + 127) / 128;
  text.append(textBlocks * 128 - text.size(), message.padding);
  // The count includes the header block, so one text block is written as "2". A blockCount set by
  // the test replaces it without changing the blocks that follow.
  std::string count = message.blockCount.empty() ? std::to_string(textBlocks + 1) : message.blockCount;
  // The field widths below must add up to 128, or the text would not start on a block boundary:
  // 122 bytes up to the count, then six single bytes.
  std::string header;
  header += message.status;
  header += QwkField(message.number, 7);
  header += QwkField(message.date, 8);
  header += QwkField(message.time, 5);
  header += QwkField(message.toName, 25);
  header += QwkField(message.fromName, 25);
  header += QwkField(message.subject, 25);
  header += QwkField("", 12);
  header += QwkField(message.referNumber, 8);
  header += QwkField(count, 6);
  header += static_cast<char>(message.activeFlag);
  // Low byte first, whatever the machine's byte order: conference 300 is written as 0x2C, 0x01.
  header += static_cast<char>(message.conference & 0xFF);
  header += static_cast<char>(message.conference >> 8);
  header += '\x01';
  header += '\0';
  header += ' ';
  return header + text;
}

// Fills a whole block, so that the first message header starts at offset 128.
inline std::string QwkNoticeBlock() { return QwkField("Produced by a test", 128); }

// first: the first block, the packer's notice (a reply packet's BBS ID).
inline std::string QwkMessagesDat(const std::vector<TestMessage>& messages, const std::string& first = QwkNoticeBlock()) {
  std::string bytes = QwkField(first, 128);
  for (const TestMessage& message : messages) bytes += QwkMessageBlocks(message);
  return bytes;
}

// Only the first five lines can be varied. The fixed rest names conference 12, the default of
// TestMessage, and ends with the byte 0x1A.
inline std::string QwkControlDat(const std::string& bbsName = "Cobweb BBS", const std::string& city = "Tallinn",
                                 const std::string& phone = "+372 555 0100", const std::string& sysop = "Kati Sysop",
                                 const std::string& idLine = "0,COBWEB") {
  return bbsName + "\r\n" + city + "\r\n" + phone + "\r\n" + sysop + "\r\n" + idLine +
         "\r\n12-23-2026,18:37:20\r\nBOB JONES\r\n\r\n0\r\n0\r\n1\r\n12\r\nTurtles\r\n\x1A";
}

// HEADERS.DAT as BBS software writes it: a section for each message named
// by its header's offset in MESSAGES.DAT in lower-case hex, LF line ends.
inline std::string HeadersSection(size_t headerOffset, const std::vector<std::string>& keyLines) {
  char name[32];
  std::snprintf(name, sizeof name, "[%zx]\n", headerOffset);
  std::string section = name;
  for (const std::string& line : keyLines) section += line + "\n";
  return section + "\n";
}

// The offset of each message's header in the MESSAGES.DAT of messages.
inline std::vector<size_t> HeaderOffsets(const std::vector<TestMessage>& messages) {
  std::vector<size_t> offsets;
  size_t at = 128;
  for (const TestMessage& message : messages) {
    offsets.push_back(at);
    at += QwkMessageBlocks(message).size();
  }
  return offsets;
}

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// A ZIP file of the entries, deflated, and of symbolic links (name, target)
// after them. declareSizes false: the entries' sizes only after their data,
// as a packer that writes to a pipe does.
inline std::string ZipOf(const ZipEntries& entries, const ZipEntries& links = {}, bool declareSizes = true) {
  std::string out;
  archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  archive_write_set_bytes_in_last_block(zip, 1);
  archive_write_open(
      zip, &out, nullptr,
      [](archive*, void* sink, const void* bytes, size_t size) -> la_ssize_t {
        static_cast<std::string*>(sink)->append(static_cast<const char*>(bytes), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& [name, bytes] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    if (declareSizes) archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_write_header(zip, entry);
    archive_write_data(zip, bytes.data(), bytes.size());
    archive_entry_free(entry);
  }
  for (const auto& [name, target] : links) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFLNK);
    archive_entry_set_perm(entry, 0777);
    archive_entry_set_symlink(entry, target.c_str());
    archive_entry_set_size(entry, 0);
    archive_write_header(zip, entry);
    archive_entry_free(entry);
  }
  archive_write_close(zip);
  archive_write_free(zip);
  return out;
}

// A test passes its own controlDat to pair good messages with an unusual CONTROL.DAT.
inline std::string QwkZip(const std::vector<TestMessage>& messages, const std::string& controlDat = QwkControlDat()) {
  return ZipOf({{"CONTROL.DAT", controlDat}, {"MESSAGES.DAT", QwkMessagesDat(messages)}});
}

// The lines "Line 1" to "Line n".
inline std::vector<std::string> NumberedLines(size_t n) {
  std::vector<std::string> lines;
  for (size_t i = 1; i <= n; ++i) lines.push_back("Line " + std::to_string(i));
  return lines;
}
