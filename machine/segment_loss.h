// A machine segment cut short from outside while a program has it mapped (truncate, a new file
// of the same name written over it) makes the next access to its lost pages a SIGBUS. The
// program then ends with one line that says what happened and how to start afresh, instead of
// dying of a bus error without a word.
#pragma once

#include <cstddef>
#include <string>

namespace machine {

// Watches [base, base + length), the segment mapped under `name` (the /dev/shm name). One
// segment is watched at a time; a new call replaces the old one.
void watchSegmentLoss(const void* base, std::size_t length, const std::string& name);
// The segment is unmapped: a bus error is no longer about it.
void unwatchSegmentLoss();
// The exit status of a program ended so (default 1).
void setSegmentLossStatus(int status);

} // namespace machine
