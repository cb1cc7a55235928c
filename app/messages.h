#pragma once

// The message catalogue lives with the log in the core library; this header
// keeps its long-standing place for code that includes it from here.
#include "log/messages.h"
