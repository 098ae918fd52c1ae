// ZVCONFIG: the full-screen editor of the filter list ZV2.CFG.
#include <cstdio>

#include "conkit/console.h"
#include "doshost/process/program_args.h"
#include "doshost/process/program_start.h"
#include "doshost/process/program_end.h"
#include "zvconfig/editor.h"

static const char usage[] =
    "Usage: zvconfig [DIRECTORY]\n"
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
    "Exit codes: 0 a normal end; 1 no terminal to run in; 255 Ctrl-C; 128+n\n"
    "signal n; a failure ends with \"Runtime error NNN at XXXX:XXXX.\" and\n"
    "exit code NNN. See zvconfig(1).\n";

int main(int argc, char** argv) {
  StartProgram(argc, argv);
  if (AnswerInfoArgument("ZVCONFIG", usage)) return 0;
  // The help users try first; a directory named "-H" is not what they mean.
  if (ParamCount() == 1 && ParamStr(1) == "-h") {
    std::fputs(usage, stdout);
    return 0;
  }
  ConsoleInit(ConsoleMode::FullScreen);
  HostExit(RunEditor());
}
