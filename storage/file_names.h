// Names of signal files: the two parts of a name, the running number of the "auto Num" save
// mode, and the rename target built from a decoded number.
#pragma once

#include <string>

#include "base/settings.h"

namespace kalvar {

class Receiver;

// Part 1 is the text before the first "."; part 2 the text after it up to the next "." or the
// end. A name without "." gives the whole name for both parts; an empty name empty parts.
std::string namePart(const std::string& name, int part);

// kSaveAutoNumbered only: autoSaveNumber += 1, wrapping from 999 to 0.
void advanceAutoNumber(Settings& settings);

// kSaveAutoNumbered only: name := part 1 + "." + autoSaveNumber in decimal (c.1 .. c.999, c.0).
void numberedName(std::string& name, const Settings& settings);

// renameNewName := the first character of renameBaseName's part 1, the seven decoded digits
// of renameResultSource's result row from the last to the first ("-" where undecided), "."
// and the extension of currentFileName. Without a decoded number: currentFileName.
void buildNewName(Settings& settings, const Receiver& receiver);

} // namespace kalvar
