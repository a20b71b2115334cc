#include "tarvo/sortpointerarray.h"

#include <algorithm>
#include <cstring>

#include "tarvo/entity.h"
#include "tarvo/id.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

const char* IdTextOf(const void* record)
{
	const char* text = static_cast<const Id*>(record)->GetCString();
	return text ? text : "";
}

} // namespace

void SortPointerArray(const void** records, Int count, Bool& sorted)
{
	// The standard library's sort is this introsort: depth limit 2 * floor(log2(n)),
	// then one insertion pass over the ranges it left.
	if (count > 1)
		std::sort(records, records + count, [](const void* a, const void* b) { return strcmp(IdTextOf(a), IdTextOf(b)) < 0; });
	sorted = true;
}

} // namespace tarvo
