// Where the system programs that callers still look for at start-up live:
// the first of the tool directories that holds an executable of the name;
// and how such a path goes into a shell command.
#ifndef DRAVN_COMMON_SYSTEM_TOOLS_H
#define DRAVN_COMMON_SYSTEM_TOOLS_H

#include <string>

// Stores the tool's path in `path` (empty when none is found); false when
// no directory has it.
bool FindSystemTool(const char* name, std::string* path);
// The same for a 255-character path field: a directory whose path for the
// tool would not fit is passed over.
bool FindSystemTool(const char* name, char (&path)[256]);

// `text` as one word of a shell command, whatever it holds: wrapped in
// single quotes, each ' in it written as '\''.
std::string ShellQuote(const std::string& text);

#endif
