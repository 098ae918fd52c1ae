// The file test: a file that can be opened for reading and writing.
#pragma once
#include <string_view>

bool FileExists(std::string_view path);
