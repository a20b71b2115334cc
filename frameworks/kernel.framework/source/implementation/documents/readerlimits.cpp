#include "implementation/documents/readerlimits.h"

#include <cstdio>

#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

ErrorMarker CountOutOfRange(Int count)
{
	char text[24];
	snprintf(text, sizeof(text), "%lld", static_cast<long long>(count));
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Count @ out of range", {text});
}

ErrorMarker TooManyValues()
{
	char text[24];
	snprintf(text, sizeof(text), "%lld", static_cast<long long>(MAX_DOCUMENT_VALUES));
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "More than @ values in document", {text});
}

} // namespace tarvo
