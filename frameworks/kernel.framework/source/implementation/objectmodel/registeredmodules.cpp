/*
 * Grows the list of registered modules in C runtime memory and releases it again; the inline array
 * is never passed to free.
 */
#include "implementation/objectmodel/registeredmodules.h"

#include <cstdlib>
#include <cstring>

namespace tarvo
{

namespace internal
{
using AllocFunction = void* (*)(size_t size);
constinit AllocFunction registeredModulesAlloc = &malloc;
} // namespace internal

Bool RegisteredModules::Append(ModuleEntity* module)
{
	const Int needed = _count + 1;
	if (needed > _capacity)
	{
		// Grows by about half of both sums and rounds down to a multiple of 16: needed 1001 with
		// capacity 1000 gives 3016, then 3008.
		const Int capacity = ((needed + _capacity) * 3 / 2 + 15) & ~Int(15);
		auto* data = static_cast<ModuleEntity**>(internal::registeredModulesAlloc(size_t(capacity) * sizeof(ModuleEntity*)));
		if (!data)
			return false;
		memcpy(data, _data, size_t(_count) * sizeof(ModuleEntity*));
		if (!IsInline())
			free(_data);
		_data = data;
		_capacity = capacity;
	}
	_data[_count++] = module;
	return true;
}

void RegisteredModules::Free()
{
	if (!IsInline())
		free(_data);
	_data = _inline;
	_capacity = INLINE_CAPACITY;
	_count = 0;
}

} // namespace tarvo
