// An open descriptor owned by one variable: closed (through the seam) when
// the owner goes, so no path out of a function leaks it. Signal handlers
// keep plain ints; this is for the code they do not run.
#pragma once
#include <utility>

#include "doshost/calls/host_io.h"

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Hands the descriptor over; this owns none after.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the one owned (its result unasked) and takes fd.
  void Reset(int fd = -1) {
    if (fd_ >= 0) HostClose(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};
