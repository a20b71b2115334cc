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

} // namespace tarvo
