#pragma once
// PID lists (PIDList, platform/process_table.h): ordered process ids held as
// text, combined and joined.

#include "platform/process_table.h"

#include <string>

namespace tovimar {

// The entries of `list` that do not appear in `other`, in the order of `list`.
PIDList pidsNotIn(const PIDList& list, const PIDList& other);
// The entries of `list` that also appear in `other`, in the order of `list`.
PIDList pidsAlsoIn(const PIDList& list, const PIDList& other);
// The ids joined with `separator`.
std::string joinPIDs(const PIDList& list, const std::string& separator);
// The id as a decimal number; 0 when it does not start with one.
long pidValue(const std::string& id);

}  // namespace tovimar
