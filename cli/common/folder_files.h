// The files a folder given on the command line stands for (decode, scan): its regular files in
// name order, or with `recursive` those of its whole tree in path order.
#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace kalvar::cli {

// A folder's regular files (links to them too), in name order; names beginning with "." are
// left out, as a listing leaves them out. With `recursive`, the files of its subfolders too
// (hidden ones and links to folders left out, so a link cannot lead round in a circle), in path
// order: a folder's files and subfolders by name, a subfolder's files where its name sorts.
// Every name begins with `folder`. Empty with `error` set when a folder cannot be read.
std::vector<std::string> folderFiles(const std::string& folder, bool recursive, std::error_code& error);

// Whether a command-line operand names a folder ("-" never does).
bool isFolder(const std::string& name);

} // namespace kalvar::cli
