// The files that hostrix-cli reads or checks before its first query. Each raises ECliUsage
// with one line naming the file and the fault.
#pragma once

#include <string>
#include <vector>

namespace hostrix {

// That the host list `AName` can be opened ("-": standard input always can). Its lines are
// read as the survey needs them (THostSource).
void CheckHostFile(const std::string& AName);

// That `AName` holds a CA certificate that the TLS handler can load.
void CheckCAFile(const std::string& AName);

// What the -b file `AName` holds. A file that does not exist is wrong usage (a mistyped name
// would otherwise go unnoticed), except when it is also the -c file `AJar`: a jar that this
// run starts, which gives an empty text.
std::string ReadCookieFile(const std::string& AName, const std::string& AJar);

// That the folder of the -c file exists and the file is no folder, so that a long batch does
// not end without its cookies.
void CheckJarFolder(const std::string& AName);

} // namespace hostrix
