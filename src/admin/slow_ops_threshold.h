// The slow-operation threshold (milliseconds; 0 or less: no slow-call
// lines) as a control tool sees it: a shared control word, when one is
// attached, holds a value that the client's monitor copies into the
// process-wide threshold every period (-1 there: leave it alone).
#pragma once

#include <cstdint>

namespace tesk {

// Attaches the control word (null: detaches it).
void AttachSlowOpsControlWord(int32_t *word);
// Stores `value` in the attached word; nothing without one.
void SetSlowOpsThreshold(int32_t value);
// The attached word's value; -1 without one.
int32_t GetSlowOpsThreshold();
// The monitor's start: the process-wide threshold goes into the word.
void PublishSlowOpsThreshold();
// The monitor's period: the word's value becomes the process-wide
// threshold, unless it is -1.
void RefreshSlowOpsThreshold();

}  // namespace tesk
