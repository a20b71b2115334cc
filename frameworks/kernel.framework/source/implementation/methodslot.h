// A function as an entry of a component's method or callback table.
#pragma once

#include "tarvo/interfacebinding.h"

namespace tarvo
{

template <typename F>
MethodSlot AsMethodSlot(F function)
{
	return reinterpret_cast<MethodSlot>(function);
}

} // namespace tarvo
