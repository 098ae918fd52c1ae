// Hand-off files for tests: lines 1 to 17 of Ann Smith's message to Bob Jones
// from Cobweb BBS, which a test changes line by line where it needs to.
#pragma once
#include <string>
#include <vector>

inline std::vector<std::string> CobwebHandoffHead(const std::string& lineCount) {
  return {"DeLuxe2 message hand-off", "Cobweb BBS", "-", "Tallinn", "-", "-", "COBWEB", "12", "4711", "*",
          "03-14-95", "21:07", "Bob Jones", "Ann Smith", "Turtle pictures", "4700", lineCount};
}
