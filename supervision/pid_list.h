#pragma once
// PID lists: ordered process ids held as text, exactly as the listing printed
// them. Two ids are equal when their texts are equal.

#include <string>
#include <vector>

namespace tovimar {

using PIDList = std::vector<std::string>;

// The entries of `list` that do not appear in `other`, in the order of `list`.
PIDList pidsNotIn(const PIDList& list, const PIDList& other);
// The entries of `list` that also appear in `other`, in the order of `list`.
PIDList pidsAlsoIn(const PIDList& list, const PIDList& other);
// The ids joined with `separator`.
std::string joinPIDs(const PIDList& list, const std::string& separator);

}  // namespace tovimar
