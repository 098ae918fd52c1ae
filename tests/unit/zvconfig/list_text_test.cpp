// The filter list as text: a filter written as a line and read back is the
// same filter, in every character set; a line the editor could not have
// made is named with what is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/filter_records.h"
#include "zvconfig/list_text.h"

namespace {

// Every byte a text field can hold from 0x20 on, 25 at a time.
std::vector<std::string> AllTextBytes() {
  std::vector<std::string> chunks;
  std::string chunk;
  for (int b = 0x20; b <= 0xFF; ++b) {
    chunk += static_cast<char>(b);
    if (chunk.size() == 25) chunks.push_back(std::move(chunk)), chunk.clear();
  }
  chunks.push_back(chunk);
  return chunks;
}

FilterRecord WithConferences(FilterRecord r, std::vector<int16_t> entries) {
  for (int i = 1; i <= conferenceSlots; ++i) SetConference(r, i, -1);
  for (size_t i = 0; i < entries.size(); ++i) SetConference(r, static_cast<int>(i) + 1, entries[i]);
  return r;
}

// One of every field kind and value the editor makes, and what a first
// version's or a damaged list carries.
std::vector<FilterRecord> EveryKind() {
  std::vector<FilterRecord> records = {defaultFilterRecord};
  for (uint8_t type = Archive; type <= ArchivePersonal; ++type)
    records.push_back(MakeRecord(type, "ALL", "*", "*", MatchNotApplicable, "*"));
  for (uint8_t match = Exact; match <= Partial; ++match)
    records.push_back(MakeRecord(Personal, "*", "*", "Re: news", match, "*"));
  records.push_back(MakeRecord(Divert, "", "", "", Exact, ""));  // every text emptied
  records.push_back(MakeRecord(Archive, "ABCDEFGHIJKLMNOPQRSTUVWXY", "ZYXWVUTSRQPONMLKJIHGFEDCB",
                               "The full width of a subje", Partial, "NINECHARS"));
  records.push_back(MakeRecord(Delete, "SAY \"HI\" \\ BYE", "A=B C", "quote \" and \\ back", Exact, "P\"Q"));
  for (const std::string& chunk : AllTextBytes()) {
    FilterRecord r = MakeRecord(Personal, "*", "*", "*", Exact, "*");
    Assign(r.subject, chunk);
    records.push_back(r);
    // The upper half in the names too (the editor upper-cases a-z only).
    std::string noSmall = chunk;
    for (char& c : noSmall)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    Assign(r.toName, noSmall);
    Assign(r.fromName, noSmall);
    Assign(r.packetName, noSmall.substr(0, 9));
    records.push_back(r);
  }
  records.push_back(WithConferences(defaultFilterRecord, {5, -1, 7}));
  records.push_back(WithConferences(defaultFilterRecord, {-99, 999, 0, 1, 2, 3, 4, 5, 6, 7}));
  records.push_back(WithConferences(defaultFilterRecord, {-1, -1, -1, 12}));
  // Carried only: the first version's $BOTH and small letters, type N/A,
  // a conference the editor cannot type, a control byte, damaged values.
  records.push_back(MakeRecord(NotApplicable, "sysop", "$BOTH", "*", MatchNotApplicable, "mybbs", {1234, -32768}));
  records.push_back(MakeRecord(9, "A\x01" "B", "*", "*", 7, "*"));
  records.push_back(MakeRecord(Archive, "*", "*", "*", Exact, "*"));  // a match mode with the subject "*"
  return records;
}

// The filter alone: the bytes behind each text cleared, as text gives it.
template <size_t N>
void ClearPast(ShortString<N>& s) {
  for (size_t i = TextLength(s); i < N; ++i) s.chars[i] = 0;
}
FilterRecord FilterAlone(FilterRecord r) {
  ClearPast(r.toName);
  ClearPast(r.fromName);
  ClearPast(r.subject);
  ClearPast(r.packetName);
  return r;
}

class ListText : public ::testing::TestWithParam<const char*> {
 protected:
  LocaleCharset charset;
  void SetUp() override { charset = OpenCharsetNamed(GetParam()); }
  void TearDown() override { CloseLocaleCharset(charset); }
};

TEST_P(ListText, EveryFieldKindComesBackTheSame) {
  std::vector<FilterRecord> records = EveryKind();
  CarriedValues carried;
  carried.records = &records;  // as a dump of this list loaded over it
  for (const FilterRecord& r : records) {
    std::string line = FilterLine(r, charset);
    SCOPED_TRACE(line);
    ASSERT_EQ(line.back(), '\n');
    ASSERT_EQ(line.find('\n'), line.size() - 1) << "one line";
    FilterRecord back;
    std::string fault;
    ASSERT_EQ(ReadFilterLine(std::string_view(line).substr(0, line.size() - 1), charset, carried, back, fault),
              LineKind::Filter)
        << fault;
    EXPECT_EQ(RecordBytes(back), RecordBytes(FilterAlone(r)));
    EXPECT_EQ(FilterLine(back, charset), line);
  }
}

INSTANTIATE_TEST_SUITE_P(Charsets, ListText, ::testing::Values("UTF-8", "ANSI_X3.4-1968", "ISO-8859-1"));

TEST(ListTextForm, TextsAreInTheLocalesCharacters) {
  FilterRecord r = MakeRecord(Archive, "*", "*", "Caf\x82 \xE1", Exact, "*");
  struct Case {
    const char* codeset;
    const char* subject;
  } cases[] = {
      {"UTF-8", "subject=\"Caf\xC3\xA9 \xC3\x9F\""},
      {"ISO-8859-1", "subject=\"Caf\xE9 \xDF\""},
      {"ANSI_X3.4-1968", "subject=\"Caf\\x82 \\xE1\""},
  };
  for (const Case& c : cases) {
    LocaleCharset charset = OpenCharsetNamed(c.codeset);
    std::string line = FilterLine(r, charset);
    EXPECT_NE(line.find(c.subject), std::string::npos) << c.codeset << ": " << line;
    CloseLocaleCharset(charset);
  }
}

// The bytes behind a text are no part of the filter: they come back as
// zeros, and the line is the same.
TEST(ListTextForm, BytesPastATextComeBackAsZeros) {
  FilterRecord r = MakeRecord(Archive, "JOHN DOE", "*", "*", MatchNotApplicable, "*");
  Assign(r.toName, "JO");  // "HN DOE" stays behind the length byte
  LocaleCharset charset = OpenCharsetNamed("UTF-8");
  CarriedValues carried;
  std::string line = FilterLine(r, charset);
  EXPECT_EQ(line, "to=\"JO\" from=\"*\" subject=\"*\" match=n/a packet=\"*\" type=archive conferences=none\n");
  FilterRecord back;
  std::string fault;
  ASSERT_EQ(ReadFilterLine(line.substr(0, line.size() - 1), charset, carried, back, fault), LineKind::Filter);
  EXPECT_EQ(RecordBytes(back), RecordBytes(FilterAlone(MakeRecord(Archive, "JO", "*", "*", MatchNotApplicable, "*"))));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.toName.chars), 25), std::string("JO") + std::string(23, '\0'));
  CloseLocaleCharset(charset);
}

TEST(ListTextForm, CommentsBlankLinesAndLineEnds) {
  LocaleCharset charset = OpenCharsetNamed("UTF-8");
  CarriedValues carried;
  FilterRecord back;
  std::string fault;
  for (const char* nothing : {"", "   ", "# a comment", "  # indented", "\r"})
    EXPECT_EQ(ReadFilterLine(nothing, charset, carried, back, fault), LineKind::Nothing) << nothing;
  // CR LF from a DOS editor, bare words, any order, any case of a word.
  ASSERT_EQ(ReadFilterLine("conferences=3 type=DELETE packet=* match=N/A subject=* from=BOB to=ALL\r", charset,
                           carried, back, fault),
            LineKind::Filter)
      << fault;
  EXPECT_EQ(RecordBytes(back), RecordBytes(FilterAlone(MakeRecord(Delete, "ALL", "BOB", "*", MatchNotApplicable, "*", {3}))));
  CloseLocaleCharset(charset);
}

// Each line holds one thing the editor would not take, and says what.
TEST(ListTextForm, WrongLinesSayWhatIsWrong) {
  const std::string good[] = {"to=\"ALL\"", "from=\"*\"", "subject=\"*\"", "match=n/a",
                              "packet=\"*\"", "type=personal", "conferences=none"};
  auto with = [&](int field, const std::string& instead) {
    std::string line;
    for (int i = 0; i < 7; ++i) {
      std::string part = i == field ? instead : good[i];
      if (!part.empty()) line += (line.empty() ? "" : " ") + part;
    }
    return line;
  };
  struct Case {
    std::string line;
    const char* fault;
  } cases[] = {
      {with(0, "to=\"bob\""), "to: \"bob\" has small letters"},
      {with(1, "from=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\""), "from: \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\" is 26 characters, more than its 25"},
      {with(4, "packet=\"TENLETTERS\""), "packet: \"TENLETTERS\" is 10 characters, more than its 9"},
      {with(4, "packet=\"mybbs\""), "packet: \"mybbs\" has small letters"},
      {with(2, "subject=\"a\\x09b\""), "subject: \"a\\x09b\" holds a control character"},
      {with(5, "type=forward"), "type: \"forward\" is none of n/a, archive, divert, delete, personal or archive/personal"},
      {with(5, "type=n/a"), "type: n/a is not one the editor picks"},
      {with(5, "type=9"), "type: 9 is not one the editor picks"},
      {with(3, "match=exact"), "match: the subject \"*\" takes n/a"},
      {with(2, "subject=\"News\""), "match: a subject other than \"*\" takes exact"},
      {with(6, "conferences=1000"), "conferences: entry 1 \"1000\" is outside -99 to 999"},
      {with(6, "conferences=5,x"), "conferences: entry 2 \"x\" is no number"},
      {with(6, "conferences=1,2,3,4,5,6,7,8,9,10,11"), "conferences: more than 10 entries"},
      {with(4, ""), "no packet field"},
      {with(4, "packet=* packet=*"), "packet is given twice"},
      {with(4, "packet=* group=1"), "\"group\" is no field"},
      {with(0, "") + " to=\"ALL", "to: the text has no closing \""},
      {with(0, "to=\"A\\qB\""), "to: a \\ that is not"},
      {with(0, "to=\"A\"B"), "to: no blank after the closing \""},
      {with(2, "subject=\"5 \xE2\x82\xAC\""), "subject: \"\xE2\x82\xAC\" has no code page 437 form"},
      {with(0, "ALL"), "\"ALL\" is not name=value"},
      {with(2, "subject=\"\xE9t\xE9\""), "not UTF-8 text"},
  };
  LocaleCharset charset = OpenCharsetNamed("UTF-8");
  for (const Case& c : cases) {
    CarriedValues carried;
    FilterRecord back;
    std::string fault;
    EXPECT_EQ(ReadFilterLine(c.line, charset, carried, back, fault), LineKind::Wrong) << c.line;
    EXPECT_NE(fault.find(c.fault), std::string::npos) << c.line << "\n  said: " << fault;
  }
  CloseLocaleCharset(charset);
}

// A line with several faults names each of them.
TEST(ListTextForm, EveryFaultOfALineIsNamed) {
  LocaleCharset charset = OpenCharsetNamed("UTF-8");
  CarriedValues carried;
  FilterRecord back;
  std::string fault;
  ASSERT_EQ(ReadFilterLine("to=bob from=* subject=* match=exact packet=* type=personal conferences=1000 colour=red",
                           charset, carried, back, fault),
            LineKind::Wrong);
  for (const char* each : {"\"colour\" is no field", "to: \"bob\" has small letters", "entry 1 \"1000\" is outside",
                           "match: the subject \"*\" takes n/a"})
    EXPECT_NE(fault.find(each), std::string::npos) << each << "\n  said: " << fault;
  CloseLocaleCharset(charset);
}

// A value the editor would not take is taken when the list on the disk
// carries it in the same field, and only there.
TEST(ListTextForm, WhatTheListCarriesIsTakenBack) {
  std::vector<FilterRecord> onDisk = {MakeRecord(Archive, "sysop", "*", "*", MatchNotApplicable, "*", {1234})};
  CarriedValues carried;
  carried.records = &onDisk;
  LocaleCharset charset = OpenCharsetNamed("UTF-8");
  FilterRecord back;
  std::string fault;
  EXPECT_EQ(ReadFilterLine("to=sysop from=* subject=* match=n/a packet=* type=archive conferences=1234", charset,
                           carried, back, fault),
            LineKind::Filter)
      << fault;
  EXPECT_EQ(ReadFilterLine("to=* from=sysop subject=* match=n/a packet=* type=archive conferences=1", charset,
                           carried, back, fault),
            LineKind::Wrong);
  EXPECT_NE(fault.find("from: \"sysop\" has small letters"), std::string::npos) << fault;
  EXPECT_EQ(ReadFilterLine("to=* from=* subject=* match=n/a packet=* type=archive conferences=1235", charset,
                           carried, back, fault),
            LineKind::Wrong);
  CloseLocaleCharset(charset);
}

}  // namespace
