// ZVCONFIG: the full-screen editor of the filter list ZV2.CFG.
#include "conkit/console.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_args.h"
#include "doshost/process/ending_signals.h"
#include "doshost/process/program_start.h"
#include "doshost/process/program_end.h"
#include "doshost/terminal/terminal.h"
#include "zvconfig/editor.h"
#include "zvconfig/editor_failures.h"
#include "zvconfig/list_text_runs.h"

static const char usage[] =
    "Usage: zvconfig [DIRECTORY]\n"
    "       zvconfig --dump [DIRECTORY]\n"
    "       zvconfig --load FILE [DIRECTORY]\n"
    "       zvconfig -h | --help | --version\n"
    "Edits the Zelvane filter list DIRECTORY/ZV2.CFG (the current directory\n"
    "without one) full-screen in a terminal of at least 80x24; a missing file\n"
    "starts a new list. Left/Right move between filters, F1-F7 edit a field,\n"
    "F8 adds, F9 marks deleted, F10 saves and quits, Alt-F10 quits without\n"
    "saving. Without function keys (vt100, or the Linux console, which takes\n"
    "Alt-F1..F12 to switch consoles): Esc then 1..9, 0 within a second is\n"
    "F1..F10, and Esc Esc 0 is Alt-F10. A list that another program changed\n"
    "on disk meanwhile is not overwritten unasked: R keeps it as ZV2.BAK and\n"
    "saves, W saves this list as ZV2.NEW (a name already taken is never\n"
    "written: the next free one, ZV2.BA1 or ZV2.NE1 and on, is used).\n"
    "-h and --help show this text, --version the version, with or without a\n"
    "terminal; any other argument that begins with '-' (but \"-\" alone) is\n"
    "refused, and so is a second word. \"--\" ends the options. Either way no\n"
    "file is touched.\n"
    "--dump writes the list as text on standard output, one filter a line;\n"
    "--load reads such text from FILE (- for standard input) and saves it\n"
    "as ZV2.CFG the way F10 does, but only if every line is right (else each\n"
    "wrong line is named, exit code 65, ZV2.CFG untouched). Where F10 would\n"
    "ask, --load writes ZV2.NEW (the first free name) and ends with 73.\n"
    "Neither opens the terminal.\n"
    "A DIRECTORY that is not there ends the run at once, before any editing.\n"
    "Exit codes: 0 a normal end; 1 no terminal to run in; 64 a wrong\n"
    "command line; 255 Ctrl-C; 128+n signal n; a failure ends with \"Runtime error\n"
    "NNN at XXXX:XXXX.\" and exit code NNN, and one line on standard error\n"
    "says what failed. See zvconfig(1).\n";

int main(int argc, char** argv) {
  StartProgram(argc, argv);
  EditorState editor;
  SetFailureWords("zvconfig", EditorFailureWords, &editor);
  int asText = RunListTextOption(editor, "zvconfig [DIRECTORY] | --dump [DIRECTORY] | --load FILE [DIRECTORY]");
  if (asText >= 0) HostExit(asText);
  int answer = AnswerProgramOptions(CommandLine{"ZVCONFIG", "zvconfig", usage, "zvconfig [DIRECTORY]", 0, 1});
  if (answer >= 0) return answer;
  InstallEndingSignalHandlers();
  ConsoleInit(ConsoleMode::FullScreen, OpenTerminalConsole);
  HostExit(RunEditor(editor));
}
