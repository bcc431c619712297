#pragma once

// The launch id names one run of a program; a process started by another can
// take over its parent's id.

#include <string>

namespace utils {

// The 35 characters an id is drawn from: a-z and the digits except 8.
extern const std::string launchIdAlphabet;
// The current id: 20 random characters of the alphabet unless overwritten.
extern std::string launchId;

// length characters drawn uniformly from alphabet (never empty).
std::string randomString(int length, const std::string &alphabet);

// Logs "overwriting launch id" with "prev" and "next", then takes over the id.
void overwriteLaunchId(std::string id);

} // namespace utils
