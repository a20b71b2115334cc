// The core's front ends of the output side of streams.
#include "tarvo/iostreams.h"

#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/objectbase.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

ErrorMarker OutputStreamInterface::Write(const void* buffer, Int count)
{
	// Dispatch goes by interface declaration and slot number, not by a C++ virtual call, so `this`
	// may be an in/out stream merely recast by AsOutputStream.
	return CallObjectFunction<WriteMethod>(this, outputStreamInterfaceDeclaration, WRITE, PrivateGetNullReturnError(3), buffer, count);
}

ErrorMarker OutputStreamInterface::Flush()
{
	// FLUSH, slot 1, must stay paired with FlushMethod: the slot's function is called through that
	// type.
	return CallObjectFunction<FlushMethod>(this, outputStreamInterfaceDeclaration, FLUSH, PrivateGetNullReturnError(3));
}

} // namespace tarvo
