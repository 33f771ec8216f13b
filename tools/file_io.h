// Whole-file reading and writing for the tools. Failures come back as one
// line that names the file and the reason, for the tool to print.
#ifndef KXC_TOOLS_FILE_IO_H
#define KXC_TOOLS_FILE_IO_H

#include <string>
#include <vector>

// Reads the regular file at path into bytes. False with *error set to
// "PATH: REASON" when it is missing, a directory, unreadable or fails midway.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string* error);

// Writes size bytes to path, replacing it. False with *error set as above.
bool writeWholeFile(const std::string& path, const void* data, size_t size, std::string* error);

#endif
