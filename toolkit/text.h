// Text utilities of the toolkit: number-to-text conversions, the field splitter and the hint
// text list. They live in base/ so that file code can split names without the toolkit.
#pragma once

#include "base/text_utils.h"
