#include "processing/observer.h"

namespace kalvar {

namespace {
ProcessingObserver defaultObserver;
ProcessingObserver* current = &defaultObserver;
} // namespace

void setProcessingObserver(ProcessingObserver* observer) { current = observer ? observer : &defaultObserver; }

ProcessingObserver& processingObserver() { return *current; }

} // namespace kalvar
