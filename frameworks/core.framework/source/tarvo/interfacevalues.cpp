#include "tarvo/interfacevalues.h"

#include <cstdlib>
#include <mutex>

#include "tarvo/coreclienttables.h"
#include "tarvo/interfaceglue.h"

namespace tarvo
{

namespace
{

// Room for the calling thread's small record; callers only read it.
alignas(64) constinit UInt staticZeroThreadRecord[64]{};

ImplementedInterfaceArray* staticEmptyInterfaces = nullptr;

} // namespace

ReflectionParameter NullValue<ReflectionParameter>::Get()
{
	// Before the kernel's start the library's table is still empty.
	const auto getStorableType = dataTypeLibTable.GetStorableType;
	return {0, getStorableType ? getStorableType(nullptr) : nullptr, nullptr, 0};
}

ThreadLocalRecord* NullValue<ThreadLocalRecord*>::Get()
{
	return reinterpret_cast<ThreadLocalRecord*>(staticZeroThreadRecord);
}

const ImplementedInterfaceArray* NullValue<const ImplementedInterfaceArray*>::Get()
{
	static std::once_flag once;
	std::call_once(once, [] {
		staticEmptyInterfaces = new ImplementedInterfaceArray();
		std::atexit([] {
			delete staticEmptyInterfaces;
			staticEmptyInterfaces = nullptr;
		});
	});
	return staticEmptyInterfaces;
}

} // namespace tarvo
