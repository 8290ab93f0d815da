#pragma once
// Files of Windows programs as Wine finds and loads them: a path inside a
// Wine drive looked up the way Windows looks up names (letter case ignored),
// and the machine a program is built for, read from its PE header.
//
// Portable (the C++ standard library only). Both read the file system and
// nothing else, block only as long as a few small reads take (nothing that is
// not a regular file or a directory is opened), and may be called from any
// thread. Errors are values.

#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tovimar {

// The COFF Machine values of the programs Wine runs on x86-64.
inline constexpr std::uint16_t kPeMachineI386 = 0x014c;
inline constexpr std::uint16_t kPeMachineAmd64 = 0x8664;

// The machine of the Windows program at `path` (links followed): the COFF
// header's Machine field, found from the MS-DOS header's "MZ", its e_lfanew,
// the "PE\0\0" signature there and the Machine field after it. A file that
// ends before them, another kind of file, or a path that is not a regular
// file fails, with why for a diagnostic line ("no MZ header", "No such file
// or directory").
Result<std::uint16_t> peMachineOfFile(const std::string& path);

// The path of `relativePath` ("tovimar/Tovimar.exe", components separated by
// "/"; empty components ignored) inside the directory `base`, with each
// component matched as Windows matches names: the exact name when it is
// there, else the first (in byte order) whose name differs only in the letter
// case of ASCII letters. None when a component has no match. `base` itself
// is taken as it is.
std::optional<std::string> findPathIgnoringCase(const std::string& base,
                                                const std::string& relativePath);

}  // namespace tovimar
