// A block of the archive as an Internet mail message (RFC 5322, MIME): its
// header fields and its text in UTF-8, lines ended by LF.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "archiveblock/block_reader.h"

// What a block's message is said to be: the domain its names get as
// addresses (the archive's packet) and the Message-ID of the message it
// answers, when the archive holds that.
struct MailContext {
  std::string domain;
  std::string inReplyTo;
};

// "<hash@zelvane.invalid>": made from the block's bytes alone.
std::string MessageIdOf(uint64_t blockHash);

// The key of a message of a conference, as "Refer Num" names it too.
uint64_t MessageKeyOf(std::string_view conference, std::string_view number);

// "nightowl.invalid" from "/some/where/NIGHTOWL.ZV".
std::string DomainOfArchive(std::string_view archivePath);

// Code page 437 as UTF-8; control bytes other than a tab as their glyphs.
std::string Utf8OfCp437(std::string_view text);

// A header field's text: as it is when printable ASCII, else RFC 2047
// encoded words, folded.
std::string EncodedText(std::string_view utf8);

// "Thu, 14 Mar 1995 21:07:00 -0000" from "03-14-95" and "21:07"; empty
// when they are no date and time.
std::string MailDateOf(std::string_view date, std::string_view time);

// The header fields and the empty line after them.
std::string MailHeaderOf(const ReadBlock& block, uint64_t blockHash, const MailContext& context);

// The text, each line ended by LF; mboxrd: a line that is "From " after
// any number of '>' gets one more '>'.
void AppendMailBody(std::string& out, const ReadBlock& block, bool mboxrd);

// An mbox message's first line: "From ADDRESS DATE" and LF, in the form
// asctime gives.
std::string MboxFromLine(const ReadBlock& block, const MailContext& context);
