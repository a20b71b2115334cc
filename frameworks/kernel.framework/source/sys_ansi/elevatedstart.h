// Where the elevated start finds sudo: never through PATH, only a regular
// file of the expected owner that nobody else may write.
#pragma once

#include <sys/types.h>

namespace tarvo
{

// For tests: the one candidate and its owner in place of /usr/bin/sudo and
// /bin/sudo owned by root; a null path restores those.
void SetSudoCandidateForTesting(const char* path, uid_t owner);

} // namespace tarvo
