// The eight conversion streams: a conversion put between its user and an
// input or output stream, a reader or a writer. The base class's wrapper
// slots make them; each class is "tarvo.DataDictionaryObjectClass" and one
// component of its own.
#pragma once

#include "implementation/documents/dataformatslots.h"
#include "tarvo/streamconversion.h"

namespace tarvo
{

// The wrapper slots of "tarvo.StreamConversionBaseClass" (StreamConversionMethods::WrapMethod).
Result<void*> WrapInputStreamAsInputStream(void* component, void* wrapped);
Result<void*> WrapReaderAsInputStream(void* component, void* wrapped);
Result<void*> WrapInputStreamAsReader(void* component, void* wrapped);
Result<void*> WrapReaderAsReader(void* component, void* wrapped);
Result<void*> WrapOutputStreamAsOutputStream(void* component, void* wrapped);
Result<void*> WrapWriterAsOutputStream(void* component, void* wrapped);
Result<void*> WrapOutputStreamAsWriter(void* component, void* wrapped);
Result<void*> WrapWriterAsWriter(void* component, void* wrapped);

// What a reading converter over an input stream holds of its source beyond
// what it has handed out: converted elements not yet read and source
// elements not yet converted.
struct HeldInput
{
	const void* _converted;
	Int _convertedCount;
	Int _unconvertedCount;
};

// False when the object is no reading converter over an input stream.
Bool GetHeldInput(void* reader, HeldInput& held);

} // namespace tarvo
