// The references a kernel unit registers for the interfaces and objects its
// code uses, so that the ordered initialisation starts those first.
#pragma once

#include "tarvo/entity.h"

namespace tarvo
{

struct UsedEntity
{
	Bool _interface;
	const char* _id;
	const char* _header;
};

template <size_t N>
Bool ReferenceUsedEntities(EntityReference (&references)[N], const UsedEntity (&used)[N], TranslationUnitEntity* unit)
{
	for (size_t i = 0; i < N; ++i)
	{
		if (used[i]._interface)
			ReferenceInterface(&references[i], used[i]._id, unit, used[i]._header, nullptr, false);
		else
			ReferenceObject(&references[i], unit, used[i]._id, used[i]._header, false);
	}
	return true;
}

} // namespace tarvo
