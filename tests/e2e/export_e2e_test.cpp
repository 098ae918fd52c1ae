// qwkhandoff --export, read back by the real mail readers of Debian:
// Python's mailbox and email modules, notmuch and mutt.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tmux_harness.h"
#include "tests/support/handoff_files.h"
#include "tests/support/program_launcher.h"
#include "tests/support/qwk_packets.h"
#include "tests/support/test_files.h"
#include "tests/support/test_users.h"

namespace fs = std::filesystem;

namespace {

const std::string qwkhandoff = std::string(BIN_DIR) + "/qwkhandoff";
const std::string python = "/usr/bin/python3";  // Debian's, whatever PATH holds
const std::string readMailboxes = std::string(TOOLS_DIR) + "/read_mailboxes.py";

// A message as Python's email module parsed it.
struct ParsedMessage {
  std::map<std::string, std::vector<std::string>> fields;
  std::vector<std::string> text;
  std::string Field(const std::string& name) const {
    auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second.front();
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// What the archive's own lines say, read here by hand: the subject of each
// block (a line that begins "Subject: ", up to column 38, where "Posted: "
// follows).
std::vector<std::string> ArchiveSubjects(const std::string& archive) {
  std::vector<std::string> subjects;
  for (std::string line : Lines(archive)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Subject: ", 0) != 0 || line.size() < 46 || line.compare(38, 8, "Posted: ") != 0) continue;
    std::string subject = line.substr(9, 29);
    subject.erase(subject.find_last_not_of(' ') + 1);
    subjects.push_back(subject);
  }
  return subjects;
}

class Export : public testing::Test {
 protected:
  void SetUp() override {
    archives = dir.path / "archives";
    fs::create_directory(archives);
    home = dir.path / "home";
    fs::create_directories(home / "Mail");
  }

  Outcome Run(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    Launch launch = ProgramLaunch(qwkhandoff, std::move(args), std::move(environment));
    launch.binDirectory.clear();
    launch.keepStandardError = true;
    return RunProgram(launch);
  }
  Outcome Tool(const std::string& program, std::vector<std::string> args, std::vector<std::string> environment = {}) {
    environment.push_back("HOME=" + home.string());
    Launch launch = ProgramLaunch(program, std::move(args), std::move(environment));
    launch.binDirectory.clear();
    launch.keepStandardError = true;
    return RunProgram(launch);
  }
  // The real packer's packet, stowed by qwkhandoff and the real stowmail.
  fs::path StowNightOwl() {
    fs::copy_file(fs::path(QWK_FIXTURE_DIR) / "NIGHTOWL.QWK", dir.path / "NIGHTOWL.QWK");
    Outcome stowed = Run({"--stow", archives.string(), (dir.path / "NIGHTOWL.QWK").string()});
    EXPECT_EQ(stowed.exitCode, 0) << stowed.err;
    return archives / "NIGHTOWL.ZV";
  }
  // One message archived by the real stowmail: the Cobweb hand-off head
  // with the lines changed that changes names (line number, from 1).
  void Stow(const std::map<int, std::string>& changes, const std::vector<std::string>& text) {
    std::vector<std::string> head = CobwebHandoffHead(std::to_string(text.size()));
    for (const auto& [number, line] : changes) head[number - 1] = line;
    WriteFileBytes(dir.path / "handoff.txt", Joined(head, "\r\n") + Joined(text, "\r\n"));
    Launch launch = ProgramLaunch("stowmail", {(dir.path / "handoff.txt").string(), archives.string()}, {"BIOS_ICA=D2"});
    Outcome outcome = RunProgram(launch);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.out;
  }
  fs::path Cobweb() const { return archives / "COBWEB.ZV"; }

  std::vector<ParsedMessage> ReadBox(const std::string& kind, const fs::path& path) {
    Outcome read = Tool(python, {readMailboxes, kind, path.string()});
    EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
    std::vector<ParsedMessage> messages;
    for (const std::string& line : Lines(read.out)) {
      if (line == "message") {
        messages.emplace_back();
        continue;
      }
      size_t tab = line.find('\t');
      if (messages.empty() || tab == std::string::npos) {
        ADD_FAILURE() << "unexpected line from the reader: " << line;
        continue;
      }
      std::string name = line.substr(0, tab);
      std::string value = line.substr(tab + 1);
      if (name == "text") messages.back().text.push_back(value);
      else messages.back().fields[name].push_back(value);
    }
    return messages;
  }

  TempDir dir{"zv-export-e2e"};
  fs::path archives;
  fs::path home;
};

std::vector<std::string> FieldOfEach(const std::vector<ParsedMessage>& messages, const std::string& name) {
  std::vector<std::string> values;
  for (const ParsedMessage& message : messages) values.push_back(message.Field(name));
  return values;
}

TEST_F(Export, PythonReadsTheRealPacketsMboxAndMaildirWithEveryHeaderParsed) {
  fs::path archive = StowNightOwl();
  std::vector<std::string> subjects = ArchiveSubjects(ReadFileBytes(archive));
  ASSERT_FALSE(subjects.empty());

  fs::path mbox = dir.path / "night.mbox";
  Outcome toMbox = Run({"--export", "mbox", archive.string(), mbox.string()});
  EXPECT_EQ(toMbox.exitCode, 0) << toMbox.err;
  Outcome toStdout = Run({"--export", "mbox", archive.string()});
  EXPECT_EQ(toStdout.out, ReadFileBytes(mbox));
  Outcome toMaildir = Run({"--export", "maildir", archive.string(), (dir.path / "Night").string()});
  EXPECT_EQ(toMaildir.exitCode, 0) << toMaildir.err;

  std::vector<ParsedMessage> fromMbox = ReadBox("mbox", mbox);
  std::vector<ParsedMessage> fromMaildir = ReadBox("maildir", dir.path / "Night");
  // Every text begins with a "From " line of the packer's spool: quoted, it
  // splits no message.
  EXPECT_EQ(FieldOfEach(fromMbox, "Subject"), subjects);
  ASSERT_EQ(fromMaildir.size(), subjects.size());
  std::set<std::string> ids;
  for (const ParsedMessage& message : fromMbox) {
    for (const char* name : {"From", "To", "Date", "Message-ID", "MIME-Version", "Content-Type",
                             "Content-Transfer-Encoding", "X-Zelvane-Conference", "X-Zelvane-Number",
                             "X-Zelvane-Save-Type"}) {
      EXPECT_EQ(message.fields.count(name), 1u) << name;
    }
    ids.insert(message.Field("Message-ID"));
    ASSERT_FALSE(message.text.empty());
    EXPECT_EQ(message.text[0].rfind(">From ", 0), 0u) << message.text[0];
  }
  EXPECT_EQ(ids.size(), subjects.size());
  std::vector<std::string> maildirIds = FieldOfEach(fromMaildir, "Message-ID");
  EXPECT_EQ(std::set<std::string>(maildirIds.begin(), maildirIds.end()), ids);
  // In the Maildir the text is as it was, no line quoted.
  for (const ParsedMessage& message : fromMaildir) EXPECT_EQ(message.text[0].rfind("From ", 0), 0u);
  // Code page 437 came out as UTF-8.
  bool boxDrawing = false;
  for (const ParsedMessage& message : fromMbox) {
    for (const std::string& line : message.text) boxDrawing |= line.find("\u2554\u2550\u2557") != std::string::npos;
  }
  EXPECT_TRUE(boxDrawing);
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

TEST_F(Export, MadeUpBlocksBecomeTheirHeaders) {
  // CP437 in the names and the subject; a reply to a message of the archive,
  // one to a message it lacks, one to the same number in another
  // conference; lines that an mbox must quote.
  const std::string from = "J\x94rg \x8E" "cker";
  const std::string subject = "Caf\x82 \xC9\xCD\xBB \x8E\x94\x81\x84\x89\x8B\x93\x96\x97\x98\x99\x9A\xE1\xE2\xE3\xE4";
  Stow({{9, "100"}, {10, "-"}, {14, from}, {15, subject}, {16, "0"}}, {"From the start", ">From quoted", "plain"});
  Stow({{9, "101"}, {16, "100"}, {15, "Re: coffee"}}, {"answer"});
  Stow({{9, "102"}, {16, "99"}, {15, "Re: lost"}}, {"answer"});
  Stow({{8, "7"}, {9, "103"}, {16, "100"}, {15, "Other conference"}, {10, "\x1A"}}, {"elsewhere"});
  fs::path mbox = dir.path / "cobweb.mbox";
  Outcome outcome = Run({"--export", "mbox", Cobweb().string(), mbox.string()});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;

  std::vector<ParsedMessage> messages = ReadBox("mbox", mbox);
  ASSERT_EQ(messages.size(), 4u);
  const ParsedMessage& first = messages[0];
  // Python's own code page 437 is the other side of the comparison.
  auto cp437 = [this](const std::string& bytes) {
    return Tool(python, {"-c", "import sys; sys.stdout.write(bytes.fromhex(sys.argv[1]).decode('cp437'))", Hex(bytes)})
        .out;
  };
  EXPECT_EQ(first.Field("From").rfind(cp437(from) + " <", 0), 0u) << first.Field("From");
  ASSERT_EQ(subject.size(), 25u);  // the most a block holds: two encoded words
  EXPECT_EQ(first.Field("Subject"), cp437(subject));
  EXPECT_EQ(first.Field("X-Zelvane-Conference"), "12");
  EXPECT_EQ(first.Field("X-Zelvane-Number"), "100");
  EXPECT_EQ(first.Field("X-Zelvane-Save-Type"), "Public/Read");
  EXPECT_EQ(first.Field("Status"), "RO");
  EXPECT_EQ(first.fields.count("In-Reply-To"), 0u);
  EXPECT_EQ(first.text, (std::vector<std::string>{">From the start", ">>From quoted", "plain"}));
  EXPECT_EQ(messages[1].Field("In-Reply-To"), first.Field("Message-ID"));
  EXPECT_EQ(messages[2].fields.count("In-Reply-To"), 0u);
  EXPECT_EQ(messages[3].fields.count("In-Reply-To"), 0u);
  EXPECT_EQ(messages[3].Field("X-Zelvane-Save-Type"), "Unknown [\u2192]");
  EXPECT_EQ(messages[3].fields.count("Status"), 0u);
  // The date of "Posted", in the zone that says none is known.
  EXPECT_EQ(first.Field("Date"), "Tue, 14 Mar 1995 21:07:00 -0000");
  EXPECT_EQ(first.Field("mbox-from").find("Tue Mar 14 21:07:00 1995"), first.Field("mbox-from").size() - 24);
}

TEST_F(Export, ASecondExportAddsOnlyTheNewAndMovesNothing) {
  for (int i = 1; i <= 3; ++i) Stow({{9, std::to_string(i)}, {10, i == 1 ? "-" : " "}}, {"text " + std::to_string(i)});
  fs::path maildir = dir.path / "Mail" / "cobweb";  // made with its parent
  Outcome first = Run({"--export", "maildir", Cobweb().string(), maildir.string()});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  std::vector<std::string> before = Entries(maildir / "new");
  std::vector<std::string> beforeCur = Entries(maildir / "cur");
  ASSERT_EQ(before.size() + beforeCur.size(), 3u);
  EXPECT_EQ(beforeCur.size(), 1u);  // the one read
  EXPECT_TRUE(fs::is_directory(maildir / "tmp"));
  std::map<std::string, ino_t> inodes;
  for (const std::string& name : before) {
    struct stat st {};
    ASSERT_EQ(stat((maildir / "new" / name).c_str(), &st), 0);
    inodes[name] = st.st_ino;
  }
  // A reader took one in and marked it, as mutt does.
  fs::rename(maildir / "new" / before[0], maildir / "cur" / (before[0] + ":2,RS"));
  Outcome firstMbox = Run({"--export", "mbox", Cobweb().string()});

  Stow({{9, "4"}}, {"text 4"});
  Stow({{9, "5"}}, {"text 5"});
  Outcome second = Run({"--export", "maildir", Cobweb().string(), maildir.string()});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.err.find("5 messages exported, 2 of them new"), std::string::npos) << second.err;
  std::vector<std::string> after = Entries(maildir / "new");
  EXPECT_EQ(after.size(), before.size() - 1 + 2);
  for (size_t i = 1; i < before.size(); ++i) {
    struct stat st {};
    ASSERT_EQ(stat((maildir / "new" / before[i]).c_str(), &st), 0) << before[i];
    EXPECT_EQ(st.st_ino, inodes[before[i]]);
  }
  EXPECT_TRUE(fs::exists(maildir / "cur" / (before[0] + ":2,RS")));
  EXPECT_EQ(Entries(maildir / "cur").size(), 2u);
  EXPECT_TRUE(Entries(maildir / "tmp").empty());
  // The IDs of the first three are what they were.
  std::vector<std::string> firstIds;
  for (const std::string& line : Lines(firstMbox.out)) {
    if (line.rfind("Message-ID: ", 0) == 0) firstIds.push_back(line);
  }
  Outcome secondMbox = Run({"--export", "mbox", Cobweb().string()});
  std::vector<std::string> secondIds;
  for (const std::string& line : Lines(secondMbox.out)) {
    if (line.rfind("Message-ID: ", 0) == 0) secondIds.push_back(line);
  }
  ASSERT_EQ(secondIds.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(secondIds.begin(), secondIds.begin() + 3), firstIds);
  EXPECT_EQ(ReadBox("maildir", maildir).size(), 5u);
}

TEST_F(Export, TextThatIsNoWholeBlockIsNamedAndTheRestExported) {
  Stow({{9, "1"}}, {"one"});
  std::string archive = ReadFileBytes(Cobweb());
  std::string block = archive.substr(archive.find("From: "));
  std::string note = "a note typed in by hand\r\n";
  std::string cut = block.substr(0, block.size() - 40);
  WriteFileBytes(Cobweb(), archive + note + block + cut);
  Outcome outcome = Run({"--export", "mbox", Cobweb().string()});
  EXPECT_EQ(outcome.exitCode, 65);
  size_t noteAt = archive.size();
  size_t cutAt = archive.size() + note.size() + block.size();
  std::string name = Cobweb().string();
  EXPECT_EQ(outcome.err, "qwkhandoff: " + name + ": bytes " + std::to_string(noteAt) + " to " +
                             std::to_string(noteAt + note.size() - 1) + " are no whole message block; left out\n" +
                             "qwkhandoff: " + name + ": bytes " + std::to_string(cutAt) + " to " +
                             std::to_string(cutAt + cut.size() - 1) + " are no whole message block; left out\n" +
                             "qwkhandoff: " + name + ": 2 messages exported; 2 pieces of text left out\n");
  WriteFileBytes(dir.path / "out.mbox", outcome.out);
  EXPECT_EQ(ReadBox("mbox", dir.path / "out.mbox").size(), 2u);
}

TEST_F(Export, NotmuchFindsEveryMessageByAWordAndBySubject) {
  fs::path archive = StowNightOwl();
  size_t blocks = ArchiveSubjects(ReadFileBytes(archive)).size();
  fs::path maildir = dir.path / "Night";
  ASSERT_EQ(Run({"--export", "maildir", archive.string(), maildir.string()}).exitCode, 0);
  // notmuch's own configuration, never the user's.
  WriteFileBytes(dir.path / "notmuch-config", "[database]\npath=" + maildir.string() + "\n[new]\ntags=new\n");
  std::vector<std::string> environment = {"NOTMUCH_CONFIG=" + (dir.path / "notmuch-config").string()};
  Outcome indexed = Tool("notmuch", {"new"}, environment);
  ASSERT_EQ(indexed.exitCode, 0) << indexed.out << indexed.err;
  EXPECT_EQ(Tool("notmuch", {"count", "--output=files", "*"}, environment).out, std::to_string(blocks) + "\n");
  EXPECT_EQ(Tool("notmuch", {"count", "*"}, environment).out, std::to_string(blocks) + "\n");
  Outcome byWord = Tool("notmuch", {"search", "--output=files", "sigma"}, environment);
  ASSERT_EQ(Lines(byWord.out).size(), 1u) << byWord.out;
  EXPECT_NE(ReadFileBytes(Lines(byWord.out)[0]).find("Subject: Code page 437\n"), std::string::npos);
  Outcome bySubject = Tool("notmuch", {"search", "--output=messages", "subject:Modem"}, environment);
  ASSERT_EQ(Lines(bySubject.out).size(), 1u) << bySubject.out;
  Outcome shown = Tool("notmuch", {"show", "--format=text", bySubject.out.substr(0, bySubject.out.size() - 1)},
                       environment);
  EXPECT_NE(shown.out.find("Try ATZ"), std::string::npos) << shown.out;
}

// A packet of the benchmarks' size, each message answering the one before:
// every message read by Python and by notmuch, which threads them by
// In-Reply-To into one.
TEST_F(Export, AThousandMessagesReadByEveryReader) {
  std::vector<TestMessage> messages(1000);
  for (size_t i = 0; i < messages.size(); ++i) {
    messages[i].number = std::to_string(i + 1);
    messages[i].subject = "Message " + std::to_string(i + 1);
    messages[i].referNumber = i > 0 ? std::to_string(i) : "";
    messages[i].lines = NumberedLines(20);
  }
  WriteFileBytes(dir.path / "BENCH.QWK", QwkZip(messages));
  Outcome stowed = Run({"--stow", archives.string(), (dir.path / "BENCH.QWK").string()});
  ASSERT_EQ(stowed.exitCode, 0) << stowed.err;
  fs::path mbox = dir.path / "bench.mbox";
  fs::path maildir = dir.path / "Bench";
  ASSERT_EQ(Run({"--export", "mbox", Cobweb().string(), mbox.string()}).exitCode, 0);
  ASSERT_EQ(Run({"--export", "maildir", Cobweb().string(), maildir.string()}).exitCode, 0);

  std::vector<ParsedMessage> fromMbox = ReadBox("mbox", mbox);
  ASSERT_EQ(fromMbox.size(), messages.size());
  for (size_t i = 0; i < fromMbox.size(); ++i) {
    EXPECT_EQ(fromMbox[i].Field("Subject"), messages[i].subject);
    EXPECT_EQ(fromMbox[i].text, messages[i].lines);
    if (i > 0) {
      EXPECT_EQ(fromMbox[i].Field("In-Reply-To"), fromMbox[i - 1].Field("Message-ID")) << i;
    }
  }
  EXPECT_EQ(ReadBox("maildir", maildir).size(), messages.size());
  WriteFileBytes(dir.path / "notmuch-config", "[database]\npath=" + maildir.string() + "\n");
  std::vector<std::string> environment = {"NOTMUCH_CONFIG=" + (dir.path / "notmuch-config").string()};
  ASSERT_EQ(Tool("notmuch", {"new"}, environment).exitCode, 0);
  EXPECT_EQ(Tool("notmuch", {"count", "*"}, environment).out, std::to_string(messages.size()) + "\n");
  EXPECT_EQ(Tool("notmuch", {"count", "--output=threads", "*"}, environment).out, "1\n");
}

TEST_F(Export, MuttOpensTheMboxAndShowsItsIndex) {
  if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux does not run here";
  fs::path archive = StowNightOwl();
  std::vector<std::string> subjects = ArchiveSubjects(ReadFileBytes(archive));
  fs::path mbox = dir.path / "night.mbox";
  ASSERT_EQ(Run({"--export", "mbox", archive.string(), mbox.string()}).exitCode, 0);
  TmuxTerminal terminal;
  TmuxTerminal::Options options;
  options.environment = {"LC_ALL=C.UTF-8", "HOME=" + home.string(), "MAIL=" + mbox.string()};
  // mutt draws on its standard output, which the harness keeps in a file.
  ASSERT_TRUE(terminal.Start("mutt -n -F /dev/null -R -f " + TmuxTerminal::Quote(mbox.string()) + " >/dev/tty", options));
  ASSERT_TRUE(terminal.WaitForText("Msgs:" + std::to_string(subjects.size()))) << terminal.Screen();
  std::string screen = terminal.Screen();
  for (const std::string& subject : subjects) EXPECT_NE(screen.find(subject), std::string::npos) << subject;
  terminal.SendKeys({"1", "Enter", "Enter"});  // jump to the first message, open it
  EXPECT_TRUE(terminal.WaitForText("Hello Bob,")) << terminal.Screen();
  terminal.SendKeys({"q"});
  terminal.SendKeys({"q"});
  EXPECT_EQ(terminal.WaitForExit(), 0);
}

TEST_F(Export, ProgressOnATerminalOnly) {
  if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux does not run here";
  fs::path archive = StowNightOwl();
  Outcome piped = Run({"--export", "mbox", archive.string(), (dir.path / "a.mbox").string()});
  EXPECT_EQ(piped.err.find("exporting"), std::string::npos) << piped.err;
  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start(TmuxTerminal::Quote(qwkhandoff) + " --export mbox " + TmuxTerminal::Quote(archive.string()) +
                             " " + TmuxTerminal::Quote((dir.path / "b.mbox").string()) + " 2>/dev/tty"));
  EXPECT_EQ(terminal.WaitForExit(), 0);
  std::string shown = terminal.TerminalOutput();
  EXPECT_NE(shown.find("exporting, 100%"), std::string::npos) << shown;
  // The line is gone before the summary.
  EXPECT_NE(shown.find("\r\x1b[K"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir.path / "a.mbox"), ReadFileBytes(dir.path / "b.mbox"));
}

TEST_F(Export, AnMboxFileIsReplacedOnlyWhenWhole) {
  Stow({}, {"text"});
  fs::path mbox = dir.path / "out" / "cobweb.mbox";
  fs::create_directory(dir.path / "out");
  WriteFileBytes(mbox, "what was there\n");
  const std::pair<const char*, int> faults[] = {{"write:1:28", 74}, {"fdatasync:1:5", 74}, {"rename:1:30", 74}};
  for (const auto& [fault, code] : faults) {
    Outcome outcome = Run({"--export", "mbox", Cobweb().string(), mbox.string()}, {std::string("DOSHOST_FAULT=") + fault});
    EXPECT_EQ(outcome.exitCode, code) << fault << outcome.err;
    EXPECT_EQ(ReadFileBytes(mbox), "what was there\n") << fault;
    EXPECT_EQ(Entries(dir.path / "out"), std::vector<std::string>{"cobweb.mbox"}) << fault;
  }
  Outcome outcome = Run({"--export", "mbox", Cobweb().string(), mbox.string()});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(ReadBox("mbox", mbox).size(), 1u);
  EXPECT_EQ(fs::status(mbox).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Export, WrongWordsAndMissingArchives) {
  Stow({}, {"text"});
  const std::vector<std::string> wrong[] = {
      {"--export"},
      {"--export", "mbx", Cobweb().string()},
      {"--export", "maildir", Cobweb().string()},
      {"--export", "mbox", Cobweb().string(), "a", "b"},
      {"--export", "mbox", "--charset", "latin1", Cobweb().string()},
      {"--export", "mbox", "--stow", "x", Cobweb().string()},
      {"--export", "mbox", "--export", "mbox", Cobweb().string()},
  };
  for (const std::vector<std::string>& args : wrong) {
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.exitCode, 64) << args.size();
    EXPECT_TRUE(outcome.out.empty());
  }
  // QWKHANDOFF's habits: a value after '=', names after "--".
  Outcome plain = Run({"--export", "mbox", Cobweb().string()});
  ASSERT_EQ(plain.exitCode, 0);
  EXPECT_EQ(Run({"--export=mbox", Cobweb().string()}).out, plain.out);
  EXPECT_EQ(Run({"--export", "mbox", "--", Cobweb().string()}).out, plain.out);
  // The archive is never the target, by any name.
  std::string before = ReadFileBytes(Cobweb());
  fs::create_symlink(Cobweb(), dir.path / "link.mbox");
  for (const fs::path& target : {Cobweb(), dir.path / "link.mbox"}) {
    Outcome itself = Run({"--export", "mbox", Cobweb().string(), target.string()});
    EXPECT_EQ(itself.exitCode, 64) << itself.err;
  }
  EXPECT_EQ(ReadFileBytes(Cobweb()), before);
  Outcome missing = Run({"--export", "mbox", (archives / "NONE.ZV").string()});
  EXPECT_EQ(missing.exitCode, 66);
  EXPECT_NE(missing.err.find("NONE.ZV: the archive cannot be read: No such file or directory"), std::string::npos)
      << missing.err;
}

// Another user's plants in a directory both may write: the export writes
// through none of them.
TEST_F(Export, PlantedLinksAreNeverWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the planting as another user";
  std::optional<TestUser> other = UnprivilegedTestUser();
  ASSERT_TRUE(other.has_value());
  Stow({}, {"text"});
  fs::permissions(dir.path, fs::perms::others_exec, fs::perm_options::add);
  fs::path shared = dir.path / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  fs::path theirs = dir.path / "theirs";
  fs::create_directory(theirs);
  ASSERT_EQ(chown(theirs.c_str(), other->uid, other->gid), 0);
  WriteFileBytes(dir.path / "precious", "precious\n");
  ASSERT_TRUE(AsUser(*other, [&] {
    fs::create_directory(shared / "box");
    return symlink(theirs.c_str(), (shared / "box" / "new").c_str()) == 0 &&
           symlink((dir.path / "precious").c_str(), (shared / "my.mbox").c_str()) == 0;
  }));
  Outcome maildir = Run({"--export", "maildir", Cobweb().string(), (shared / "box").string()});
  EXPECT_EQ(maildir.exitCode, 74) << maildir.err;
  EXPECT_TRUE(fs::is_empty(theirs));
  Outcome mbox = Run({"--export", "mbox", Cobweb().string(), (shared / "my.mbox").string()});
  EXPECT_EQ(mbox.exitCode, 0) << mbox.err;
  EXPECT_EQ(ReadFileBytes(dir.path / "precious"), "precious\n");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shared / "my.mbox")));
  // What it wrote its user alone may read.
  EXPECT_FALSE(AsUser(*other, [&] { return access((shared / "my.mbox").c_str(), R_OK) == 0; }));
}

}  // namespace
