#include "observablecalls.h"

namespace tarvo
{

// Bound when the observable layer is linked.
ObservableCalls observableCalls{};

} // namespace tarvo
