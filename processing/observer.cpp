#include "processing/observer.h"

namespace kalvar {

ProcessingObserver& silentObserver() {
    // Stateless: one instance serves every receiver on every thread.
    static ProcessingObserver silent;
    return silent;
}

} // namespace kalvar
