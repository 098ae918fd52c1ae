// The mail fields made from a block's head: dates and encoded words.
#include <gtest/gtest.h>

#include <string>

#include "qwkhandoff/mail_message.h"

using namespace std::string_literals;

TEST(MailMessage, PostedDates) {
  const struct {
    const char* date;
    const char* time;
    const char* mail;
  } cases[] = {
      {"03-14-95", "21:07", "Tue, 14 Mar 1995 21:07:00 -0000"},
      {"01-01-80", "00:00", "Tue, 1 Jan 1980 00:00:00 -0000"},
      {"02-29-00", "23:59", "Tue, 29 Feb 2000 23:59:00 -0000"},
      {"12-31-79", "12:30", "Sun, 31 Dec 2079 12:30:00 -0000"},
      {"02-29-99", "10:00", ""},  // no such day
      {"02-30-96", "10:00", ""},
      {"13-01-95", "10:00", ""},
      {"00-10-95", "10:00", ""},
      {"03-14-95", "24:00", ""},
      {"03-14-95", "21:60", ""},
      {"3-14-95", "21:07", ""},
      {"03/14/95", "21:07", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MailDateOf(c.date, c.time), c.mail) << c.date << " " << c.time;
}

// Words of at most 75 characters, a character never split between two.
TEST(MailMessage, EncodedWordsFold) {
  EXPECT_EQ(EncodedText("Turtle pictures"), "Turtle pictures");
  EXPECT_EQ(EncodedText("=?not a word?="), "=?UTF-8?B?PT9ub3QgYSB3b3JkPz0=?=");
  std::string long3(25 * 3, '\0');
  for (size_t i = 0; i < 25; ++i) long3.replace(i * 3, 3, "\u2550");
  std::string encoded = EncodedText(long3);
  size_t at = 0;
  int words = 0;
  while (at < encoded.size()) {
    size_t end = encoded.find("\n ", at);
    std::string word = encoded.substr(at, end == std::string::npos ? std::string::npos : end - at);
    EXPECT_LE(word.size(), 75u) << word;
    EXPECT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
    ++words;
    at = end == std::string::npos ? encoded.size() : end + 2;
  }
  EXPECT_EQ(words, 2);
}

// A line is quoted by what it becomes: a NUL is written as a blank.
TEST(MailMessage, MboxQuotesEveryLineThatReadsFrom) {
  ReadBlock block;
  block.text = {"From here", ">>From there", "From\0x"s, "Fromage", " From", "From"};
  std::string mbox;
  AppendMailBody(mbox, block, true);
  EXPECT_EQ(mbox, ">From here\n>>>From there\n>From x\nFromage\n From\nFrom\n");
  std::string plain;
  AppendMailBody(plain, block, false);
  EXPECT_EQ(plain, "From here\n>>From there\nFrom x\nFromage\n From\nFrom\n");
}
