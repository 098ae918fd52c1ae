/*
 * Works out what the terminal can do and builds the strings that depend on a value, such as a
 * cursor position. LoadTerminalCaps has to run before the terminfo lookups: it sets haveTerminfo
 * and makes the terminal current in the terminfo library, where tigetstr, tigetnum and tigetflag
 * then look. Before that, or for an unknown terminal type, the lookups answer with an empty string
 * or the caller's default.
 */
#include "doshost/terminal/terminal_caps.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>

#include <term.h>  // terminfo; defines many lower-case macros, so names here avoid them

namespace {

bool haveTerminfo = false;

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// tigetnum answers with a negative number for a capability that is missing or not numeric; both
// give the caller's default.
int NumberCapability(const char* name, int absent) {
  if (!haveTerminfo) return absent;
  int n = tigetnum(name);
  return n < 0 ? absent : n;
}

// The default counts only without terminfo or for a name that is no flag (-1). A known terminal
// that lacks the flag answers 0, which is false.
bool FlagCapability(const char* name, bool absent) {
  if (!haveTerminfo) return absent;
  int f = tigetflag(name);
  return f < 0 ? absent : f > 0;
}

std::string WithParameter(const std::string& capability, long parameter) {
  if (capability.empty()) return {};
  char* s = tiparm(capability.c_str(), parameter);
  return s != nullptr ? WithoutPadding(s) : std::string();
}

// Ss from terminfo wins over the name, and the name over VTE_VERSION. Names match by prefix, so
// screen-256color counts as screen.
ShapeStyle ShapeStyleFor(const TerminalCaps& caps, const char* termName) {
  if (!caps.shapeSet.empty()) return ShapeStyle::Terminfo;
  if (StartsWith(termName, "linux")) return ShapeStyle::LinuxConsole;
  // These take DECSCUSR (CSI n SP q) whether or not their terminfo says so.
  static const char* const decscusr[] = {"xterm", "tmux", "screen", "vte", "gnome", "konsole", "rxvt-unicode",
                                         "alacritty", "foot", "kitty", "st-", "wezterm", "contour", "iterm"};
  for (const char* prefix : decscusr)
    if (StartsWith(termName, prefix)) return ShapeStyle::Decscusr;
  if (std::getenv("VTE_VERSION") != nullptr) return ShapeStyle::Decscusr;
  return ShapeStyle::None;
}

void LoadShapes(TerminalCaps& caps, const char* termName) {
  // ShapeStyleFor looks at shapeSet, so it has to be filled first.
  caps.shapeSet = TerminfoString("Ss");
  caps.shapeStyle = ShapeStyleFor(caps, termName);
  switch (caps.shapeStyle) {
    case ShapeStyle::Terminfo:
      // Where Ss is DECSCUSR, its 0 is the shape the user configured; terminfo's
      // Se names one fixed shape (a steady block) instead.
      if (WithParameter(caps.shapeSet, 2) == "\033[2 q") {
        caps.shapeReset = "\033[0 q";
      } else {
        caps.shapeReset = TerminfoString("Se");
        if (caps.shapeReset.empty()) caps.shapeReset = WithParameter(caps.shapeSet, 0);
      }
      break;
    case ShapeStyle::Decscusr: caps.shapeReset = "\033[0 q"; break;
    case ShapeStyle::LinuxConsole: caps.shapeReset = "\033[?0c"; break;
    case ShapeStyle::None: break;
  }
}

}  // namespace

std::string WithoutPadding(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
      size_t end = s.find('>', i + 2);
      // Padding is digits, a decimal point, '*' and '/' only.
      if (end != std::string::npos && s.find_first_not_of("0123456789.*/", i + 2) == end && end > i + 2) {
        // The loop's ++i then steps past the '>', so "\033[H$<5>" becomes "\033[H". An empty "$<>"
        // or one without its '>' stays as plain text.
        i = end;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string TerminfoString(const char* name) {
  if (!haveTerminfo) return {};
  char* s = tigetstr(name);
  // Null means the terminal lacks the string, -1 that the name is no string capability.
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return WithoutPadding(s);
}

HostFailure LoadTerminalCaps(const char* termName, int fd, TerminalCaps& caps) {
  caps = TerminalCaps{};
  int setupError = 0;
  // Given a place for its error, setupterm returns on failure; with a null pointer it would print
  // a message and end the program.
  haveTerminfo = *termName != '\0' && setupterm(termName, fd, &setupError) == 0;
  caps.terminfo = haveTerminfo;
  if (haveTerminfo) {
    caps.cursorAddress = TerminfoString("cup");
    if (caps.cursorAddress.empty()) {
      std::string found = std::string("This program needs a terminal that can move its cursor; TERM=") + termName +
                          " cannot. Run it in a terminal window or on the console.";
      return Refused(ErrGeneralFailure, "", found);
    }
    // With keepAbsent the ANSI default survives when terminfo has no such string. Without it the
    // field becomes empty, so a known terminal is not sent, say, an alternate screen switch it
    // does not list.
    auto take = [](std::string& into, const char* name, bool keepAbsent) {
      std::string s = TerminfoString(name);
      if (!s.empty() || !keepAbsent) into = s;
    };
    take(caps.clearAll, "clear", true);
    take(caps.attributesOff, "sgr0", true);
    take(caps.bellSound, "bel", true);
    take(caps.cursorHide, "civis", false);
    take(caps.cursorShow, "cnorm", false);
    take(caps.keypadOn, "smkx", false);
    take(caps.keypadOff, "rmkx", false);
    take(caps.altScreenOn, "smcup", false);
    take(caps.altScreenOff, "rmcup", false);
  }
  LoadShapes(caps, termName);
  // A known terminal without colors gets 0, and AppendAttribute then uses bold and reverse; an
  // unknown one is taken to have 8.
  caps.colourCount = NumberCapability("colors", haveTerminfo ? 0 : 8);
  caps.autoMargin = FlagCapability("am", true);
  caps.newlineGlitch = FlagCapability("xenl", true);
  caps.utf8Output = LocaleIsUtf8();
  return NoFailure();
}

std::string CursorAddressString(const TerminalCaps& caps, int row0, int column0) {
  if (!caps.cursorAddress.empty()) {
    // cup takes 0-based numbers, and its own %i adds one for terminals that count from 1. The
    // fallback below adds it by hand: 0, 0 gives "\033[1;1H".
    char* s = tiparm(caps.cursorAddress.c_str(), row0, column0);
    if (s != nullptr) return WithoutPadding(s);
  }
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "\033[%d;%dH", row0 + 1, column0 + 1);
  return std::string(buf, static_cast<size_t>(n));
}

std::string CursorShapeString(const TerminalCaps& caps, uint8_t firstLine) {
  if (firstLine & 0x20) return caps.cursorHide;
  // The low five bits are the first scan line: 0 gives a block, 6 an underline.
  bool block = (firstLine & 0x1F) == 0;
  switch (caps.shapeStyle) {
    case ShapeStyle::Terminfo: return WithParameter(caps.shapeSet, block ? 2 : 4);
    case ShapeStyle::Decscusr: return block ? "\033[2 q" : "\033[4 q";
    case ShapeStyle::LinuxConsole: return block ? "\033[?6c" : "\033[?2c";
    case ShapeStyle::None: break;
  }
  return {};
}

bool LocaleIsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  // This has to be a copy, since a later setlocale may overwrite the string returned here.
  std::string before = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  }
  // The rest of the program keeps the locale it had: its bytes are code page 437.
  std::setlocale(LC_CTYPE, before.c_str());
  return utf8;
}
