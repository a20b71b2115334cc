/*
 * Gives a unit one reference to each of six error classes, looked up by name in "tarvo/errorbase".
 */
#include "implementation/errors/madeerrors.h"

namespace tarvo
{

void ReferenceMadeErrors(MadeErrorReferences& references, TranslationUnitEntity* unit)
{
	static constexpr const char* KINDS[MadeErrorReferences::COUNT] = {"tarvo.OutOfMemoryErrorObject", "tarvo.NullptrErrorObject",
		"tarvo.IllegalArgumentErrorObject", "tarvo.IllegalStateErrorObject", "tarvo.FunctionNotImplementedErrorObject",
		"tarvo.UnknownErrorObject"};
	// Slot i belongs to name i, so COUNT and the list change together.
	for (Int i = 0; i < MadeErrorReferences::COUNT; ++i)
		ReferenceObject(&references._references[i], unit, KINDS[i], "tarvo/errorbase", false);
}

} // namespace tarvo
