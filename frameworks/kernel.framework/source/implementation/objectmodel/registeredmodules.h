// The registered modules in registration order: the first 1000 inline, beyond
// that in memory of the C runtime. It never shrinks while the object model
// runs; the tear-down sets the count to 0.
#pragma once

#include <cstddef>

#include "tarvo/entity.h"
#include "tarvo/system.h"

namespace tarvo
{

class RegisteredModules
{
public:
	static constexpr Int INLINE_CAPACITY = 1000;

	constexpr RegisteredModules() = default;
	RegisteredModules(const RegisteredModules&) = delete;
	RegisteredModules& operator=(const RegisteredModules&) = delete;

	// False, with nothing changed, when the array cannot grow.
	Bool Append(ModuleEntity* module);
	// Count 0; memory taken for growth is kept.
	void Clear() { _count = 0; }
	// Count 0 and back to the inline room.
	void Free();

	Int GetCount() const { return _count; }
	Int GetCapacity() const { return _capacity; }
	ModuleEntity* operator[](Int index) const { return _data[index]; }
	ModuleList GetList() { return {_data, _count}; }
	Bool IsInline() const { return _data == _inline; }

private:
	ModuleEntity** _data = _inline;
	Int _count = 0;
	Int _capacity = INLINE_CAPACITY;
	ModuleEntity* _inline[INLINE_CAPACITY]{};
};

namespace internal
{
// Where the grown array lives (the C runtime); tests replace them.
extern void* (*registeredModulesAlloc)(size_t size);
} // namespace internal

} // namespace tarvo
