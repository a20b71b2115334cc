// The byte-count value unit of the core.
#include "tarvo/bytesvalue.h"

#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/entity.h"
#include "tarvo/numbertexts.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

String*& BytesValue::ToString(String*& out, const BytesValue& bytes)
{
	// Only the bare count is passed on, so the unit wrapper has no influence on the text.
	return MemorySizeToString(out, bytes._value, true);
}

ErrorMarker BytesValue::DescribeIO(DataSerializer* stream)
{
	// The member is identified by this text alone, so it must stay equal to the field's name.
	return DescribeDeclaredMember(stream, "_value", declaredInt64Type);
}

} // namespace tarvo
