// How many files, pipes and other objects this process holds open: a call
// that fails must leave the count as it was.
#pragma once

#include <cstddef>

size_t OpenHandleCount();
