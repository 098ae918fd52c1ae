// The least a list of a QWK packet's messages can cost: MESSAGES.DAT read
// once, in large pieces, one line written per message as it is passed,
// nothing kept. It prints what `qwkhandoff --wide` prints for a packet of
// plain ASCII fields (the benchmark checks that the two outputs are the
// same bytes), and looks through every message's text for bytes above 127,
// as the list does to tell UTF-8 text.
//
//   stream_lister MESSAGES.DAT
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t blockSize = 128;

std::string_view Trimmed(const char* field, size_t width) {
  size_t n = width;
  while (n > 0 && field[n - 1] == ' ') --n;
  return std::string_view(field, n);
}

// A column and the blanks that fill it to width and the two after it.
void Column(std::string& line, std::string_view text, size_t width) {
  line.append(text);
  line.append(width + 2 - text.size(), ' ');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: stream_lister MESSAGES.DAT\n", stderr);
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<char> piece(1 << 20);
  static char outBuffer[1 << 16];
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  std::fputs(" Conf  Number   St   Date      Time   From                       To                         Subject\n",
             stdout);
  // The piece holds whole blocks; a message's text may run into the next.
  size_t have = 0, at = 0;
  bool first = true;
  uint64_t textLeft = 0;  // bytes of the current message's text still to pass
  unsigned highBytes = 0;
  std::string line;
  for (;;) {
    if (at + blockSize > have) {
      have = std::fread(piece.data(), 1, piece.size(), in);
      at = 0;
      if (have < blockSize) break;
    }
    const char* block = piece.data() + at;
    at += blockSize;
    if (first) {  // the packet's notice
      first = false;
      continue;
    }
    if (textLeft > 0) {
      for (size_t k = 0; k < blockSize; ++k) highBytes += static_cast<unsigned char>(block[k]) >> 7;
      textLeft -= blockSize;
      continue;
    }
    unsigned conference = static_cast<unsigned char>(block[123]) | static_cast<unsigned char>(block[124]) << 8;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%5u", conference);
    std::string status(1, block[0]);
    if (static_cast<unsigned char>(block[122]) == 226) status += " D";
    line.clear();
    Column(line, digits, 5);
    Column(line, Trimmed(block + 1, 7), 7);
    Column(line, status, 3);
    Column(line, Trimmed(block + 8, 8), 8);
    Column(line, Trimmed(block + 16, 5), 5);
    Column(line, Trimmed(block + 46, 25), 25);
    Column(line, Trimmed(block + 21, 25), 25);
    line.append(Trimmed(block + 71, 25));
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    unsigned blocks = 0;
    for (size_t k = 116; k < 122 && block[k] >= '0' && block[k] <= '9'; ++k) blocks = blocks * 10 + (block[k] - '0');
    textLeft = blocks > 1 ? static_cast<uint64_t>(blocks - 1) * blockSize : 0;
  }
  std::fclose(in);
  if (std::fflush(stdout) != 0) return 1;
  // Used, so that the look through the text is not left out by the compiler.
  return highBytes == 0xFFFFFFFFu ? 3 : 0;
}
