// The text of a value made of parts: "(", the parts' texts joined by ",",
// ")". Shared by the composite and the vector types.
#pragma once

#include "tarvo/baseref.h"
#include "tarvo/datatype.h"
#include "tarvo/string.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/textresult.h"

namespace tarvo
{

// PART(i) gives the {type, address} of part i. When an append fails, out is
// released and left empty.
template <typename PART>
String*& WritePartTexts(String*& out, Int count, const FormatStatement* const* format, PART&& part)
{
	SetStringFromText(out, "(");
	String* text = MakeStringWritable(&out, true);
	Bool written = text != nullptr;
	for (Int i = 0; i < count && written; ++i)
	{
		const ConstDataPtr at = part(i);
		String* piece = nullptr;
		at._type->_operations.ToString(piece, at._type, at._value, format);
		written = (i == 0 || stringInterfaceTable.Append(text, GetStringLiteral(","))) && (!piece || stringInterfaceTable.Append(text, piece));
		if (piece)
			ReleaseStringRef(piece);
	}
	if (!written || !stringInterfaceTable.Append(text, GetStringLiteral(")")))
	{
		if (out)
			ReleaseStringRef(out);
		out = nullptr;
	}
	return out;
}

} // namespace tarvo
