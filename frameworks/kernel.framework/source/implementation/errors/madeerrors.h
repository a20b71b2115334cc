// A unit that makes errors while it is initialised references the error
// kinds, so that their prototypes are made before it runs.
#pragma once

#include "tarvo/entity.h"

namespace tarvo
{

// The kinds of CreateErrorAtLocation.
struct MadeErrorReferences
{
	static constexpr Int COUNT = 6;

	EntityReference _references[COUNT];
};

void ReferenceMadeErrors(MadeErrorReferences& references, TranslationUnitEntity* unit);

} // namespace tarvo
