// String and CString references as values: the operations of the data types
// of "tarvo.StringInterface#1" and "tarvo.CStringInterface#1". Equality is
// exact (same length and character values), order is the natural order with
// numbers.
#include "implementation/strings/cstring_operations.h"
#include "implementation/kernelmodule.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "tarvo/baseref.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"

// Lets generic data type code hold, compare, hash and print String and CString references without
// knowing their classes. The two Fill functions put the local functions into an operations table,
// and callers then pass each value as an untyped pointer to the variable that holds the reference.
// Of reads the reference from there. Comparing and hashing go on to the ordinary text operations,
// while copying and dropping a value only change reference counts.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The value is the address of a pointer, not of the object, so one more level is read. The result
// may be null, which the reference functions test for.
template <typename T>
T* Of(const void* value)
{
	return *static_cast<T* const*>(value);
}

void AddStringReference(const DataType*, const void* value)
{
	if (String* s = Of<String>(value))
		AddReference(s);
}

void RemoveStringReference(const DataType*, const void* value)
{
	if (String* s = Of<String>(value))
		ReleaseStringRef(s);
}

// Shares the value's String instead of copying its text; a null value makes out null. The new
// reference is taken before the old one is released: if both are the same String, releasing first
// could drop its last reference.
String*& StringToString(String*& out, const DataType*, const void* value, const FormatStatement* const*)
{
	String* const old = out;
	out = Of<String>(value);
	if (out)
		AddReference(out);
	if (old)
		ReleaseStringRef(old);
	return out;
}

// Start 0 and range word -2 compare from the first character to the end.
Bool IsStringEqual(const DataType*, const void* a, const void* b, Int32)
{
	return CompareString(Of<String>(a), Of<String>(b), COMPAREMODE::RAW, 0, -2) == 0;
}

Int32 CompareStrings(const DataType*, const void* a, const void* b)
{
	return CompareString(Of<String>(a), Of<String>(b), COMPAREMODE::CHARACTERS_NUMBERS, 0, -2);
}

UInt HashString(const DataType*, const void* value)
{
	return GetStringHashCode(Of<String>(value));
}

// Returning null reports success with nothing described.
ErrorMarker DescribeNothing(const DataType*, DataSerializer*)
{
	return nullptr;
}

// The result carries either an error or the new object, never both.
CreatedValue CreateStringValue(const DataType*)
{
	String* made = CreateString(TARVO_SOURCE_LOCATION);
	if (!made)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	return {nullptr, made};
}

void AddCStringReference(const DataType*, const void* value)
{
	if (CString* s = Of<CString>(value))
		AddReference(s);
}

void RemoveCStringReference(const DataType*, const void* value)
{
	if (CString* s = Of<CString>(value))
		ReleaseCStringRef(s);
}

// A CString cannot be shared as a String, so its bytes are decoded as UTF-8 into out.
String*& CStringToString(String*& out, const DataType*, const void* value, const FormatStatement* const*)
{
	return String::FromCStringUtf8(out, Of<CString>(value));
}

Bool IsCStringEqual(const DataType*, const void* a, const void* b, Int32)
{
	return CompareCString(Of<CString>(a), Of<CString>(b), COMPAREMODE::RAW, 0, -2) == 0;
}

Int32 CompareCStrings(const DataType*, const void* a, const void* b)
{
	return CompareCString(Of<CString>(a), Of<CString>(b), COMPAREMODE::CHARACTERS_NUMBERS, 0, -2);
}

UInt HashCString(const DataType*, const void* value)
{
	return GetCStringHashCode(Of<CString>(value));
}

CreatedValue CreateCStringValue(const DataType*)
{
	CString* made = CreateCString(TARVO_SOURCE_LOCATION);
	if (!made)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	return {nullptr, made};
}

} // namespace

// The functions are matched to the members by name, so the table's member order does not matter
// here.
void FillStringValueOperations(DataTypeOperations& operations)
{
	operations.AddReference = &AddStringReference;
	operations.RemoveReference = &RemoveStringReference;
	operations.ToString = &StringToString;
	operations.IsEqual = &IsStringEqual;
	operations.Compare = &CompareStrings;
	operations.GetHashCode = &HashString;
	operations.DescribeIO = &DescribeNothing;
	operations.Create = &CreateStringValue;
}

void FillCStringValueOperations(DataTypeOperations& operations)
{
	operations.AddReference = &AddCStringReference;
	operations.RemoveReference = &RemoveCStringReference;
	operations.ToString = &CStringToString;
	operations.IsEqual = &IsCStringEqual;
	operations.Compare = &CompareCStrings;
	operations.GetHashCode = &HashCString;
	operations.DescribeIO = &DescribeNothing;
	operations.Create = &CreateCStringValue;
}

} // namespace tarvo
