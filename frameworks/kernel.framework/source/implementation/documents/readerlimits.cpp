/*
 * Builds the errors for counts and value totals beyond a reader's limits, and checks a class
 * against a reference type through the class's method table alone, so a misfit is found before an
 * object exists.
 */
#include "implementation/documents/readerlimits.h"

#include <cstdio>

#include "implementation/datatypes/derivedtypes.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "tarvo/objectbase.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

ErrorMarker CountOutOfRange(Int count)
{
	// The longest 64-bit number, -9223372036854775808, takes 20 characters and a terminator.
	char text[24];
	snprintf(text, sizeof(text), "%lld", static_cast<long long>(count));
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Count @ out of range", {text});
}

Bool ClassFitsReference(const ClassImpl* cls, const DataType* referenceType)
{
	const DataType* interfaces = GetTargetType(referenceType);
	// A target without an interface list fits no class.
	if (!interfaces || !interfaces->_members)
		return false;
	// An object begins with its table; the class's table stands in for one.
	const MTable* table = ClassImpl::GetMTable(cls);
	return ImplementsAllInterfaces(&table, static_cast<const ObjectInterfaceDeclaration* const*>(interfaces->_members));
}

ErrorMarker TooManyValues()
{
	char text[24];
	// The limit is 2^28, so the message reads "More than 268435456 values in document".
	snprintf(text, sizeof(text), "%lld", static_cast<long long>(MAX_DOCUMENT_VALUES));
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "More than @ values in document", {text});
}

} // namespace tarvo
