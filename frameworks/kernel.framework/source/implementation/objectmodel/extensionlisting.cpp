/*
 * Prints each extension point with its entries as diagnostic output, by visiting the registry
 * under its read lock and turning each value into text through its data type.
 */
#include "implementation/objectmodel/extensionlisting.h"

#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/baseref.h"
#include "tarvo/debugoutput.h"
#include "tarvo/stringoutput.h"

namespace tarvo
{

namespace
{

void PrintValue(const Data* value)
{
	const DataType* type = value ? value->GetType() : nullptr;
	// Stays null for an empty value and also when the conversion yields no string, and both print
	// as "nullptr". A string that was made is released here after printing.
	String* text = nullptr;
	if (type)
		CallTypeToString(text, type, value->GetTypedPtr(type), nullptr);
	if (!text)
	{
		DebugOutput(OUTPUT_DIAGNOSTIC, "nullptr", __LINE__, __FILE__);
		return;
	}
	DebugOutputString(OUTPUT_DIAGNOSTIC, text, __LINE__, __FILE__);
	ReleaseStringRef(text);
}

void PrintPoint(const Id& id, ExtensionPoint* point, void* /*context*/)
{
	OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "Extension point @", {IdText(id)});
	for (Int i = 0; i < point->_order.GetCount(); ++i)
	{
		const Id& entry = point->_order[i];
		OutputAt(OUTPUT_DIAGNOSTIC | OUTPUT_NOLINEBREAK, __LINE__, __FILE__, "  @ = ", {IdText(entry)});
		PrintValue(FindExtension(point, entry));
	}
}

} // namespace

void PrintExtensionPoints()
{
	ForEachExtensionPoint(&PrintPoint, nullptr);
}

} // namespace tarvo
