#include "thread/epoch.h"

namespace tarvo
{

std::atomic<Int> epochCounter{0};

} // namespace tarvo
