/*
 * Filters and joins lists of process ids by comparing them as text, so "7" and "07" are different
 * entries; only pidValue reads an id as a number.
 */
#include "controller/pid_list.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace tovimar {

namespace {

bool contains(const PIDList& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

long pidValue(const std::string& id) {
    long value = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    (void)end;
    // Parsing stops at the first non-digit, so "12ab" gives 12; an empty id or one too large for
    // long gives 0.
    return error == std::errc() ? value : 0;
}

// Duplicates in `list` are kept, since each entry is tested on its own.
PIDList pidsNotIn(const PIDList& list, const PIDList& other) {
    PIDList result;
    for (const std::string& id : list)
        if (!contains(other, id)) result.push_back(id);
    return result;
}

PIDList pidsAlsoIn(const PIDList& list, const PIDList& other) {
    PIDList result;
    for (const std::string& id : list)
        if (contains(other, id)) result.push_back(id);
    return result;
}

std::string joinPIDs(const PIDList& list, const std::string& separator) {
    std::string joined;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) joined += separator;
        joined += list[i];
    }
    return joined;
}

}  // namespace tovimar
