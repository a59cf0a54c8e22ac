// Text utilities of the toolkit: number-to-text conversions, the field splitter and the hint
// text list. They live in core/ so that file code can split names without the toolkit.
#pragma once

#include "core/text_utils.h"
