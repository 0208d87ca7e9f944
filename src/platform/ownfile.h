// Opening the program's own files (the credentials file and the logs) by a
// name relative to the current directory, so that nobody else can steer
// what is read or written there: the file must be a regular file, the open
// never blocks (a FIFO or a device in its place is refused, not waited on),
// and a symbolic link is followed only when the user owns it and it lies in
// a directory nobody else can write.
#pragma once

#include <cstdio>

enum class OwnFileUse {
  kRead,     // an existing file, read from its start
  kRewrite,  // created for the user alone when missing; else emptied in
             // place, so it keeps its mode, owner and links
  kAppend,   // created when missing (readable and writable, less the umask);
             // never truncated, every write lands at its current end
};

// A binary stream, or nullptr when the name is not a regular file, is a
// link the rule above refuses, or cannot be opened for the use.
std::FILE* OpenOwnFile(const char* name, OwnFileUse use);
