/*
 * Ends the life of Strings whose last reference is dropped and of byte arrays, destroying each
 * array before freeing its memory.
 */
#include "tarvo/arrayadapter.h"
#include "tarvo/countedblock.h"
#include "tarvo/string.h"

namespace tarvo
{

void ReleaseStringRef(const String* string)
{
	if (DropReference(string))
		stringInterfaceTable.Free(const_cast<String*>(string));
}

void FreeByteArray(AdapterArray<Char>* array)
{
	if (!array)
		return;
	array->~AdapterArray<Char>();
	systemMethodTable.Free(array);
}

} // namespace tarvo
