#include "tarvo/entity.h"
#include "tarvo/genericbasearray.h"
#include "tarvo/string.h"
#include "tarvo/stringrecord.h"
#include "tarvo/stringfrontends.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

String*& GenericBaseArray::ToString(String*& out, const DataType* type, const FormatStatement* const* format) const
{
	String::FromCText(out, "{");
	for (Int i = 0; i < _count && out; ++i)
	{
		if (i > 0)
			AppendTextToString(out, ",");
		String* element = nullptr;
		type->_operations.ToString(element, type, GetElement(type, i), format);
		if (!element)
		{
			// An element without a text leaves no partial text behind.
			if (out)
				ReleaseStringRef(out);
			out = nullptr;
			break;
		}
		if (out)
			AppendToString(out, element);
		ReleaseStringRef(element);
	}
	if (out)
		AppendTextToString(out, "}");
	return out;
}

} // namespace tarvo
