// Urls as values: the data type of "tarvo.UrlInterface#1" references and the
// members a Url record hands to serialisation. Equality and order are the
// exact comparison; options never count.
#include <cstddef>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/documents/serializedmembers.h"
#include "implementation/io/url_impl.h"
#include "implementation/kernelmodule.h"
#include "tarvo/baseref.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/interfacebinding.h"
#include "tarvo/parametrictype.h"

// Supplies the callbacks through which generic data type code counts, prints, compares, hashes,
// describes and creates Url references. BuildUrlInterfaceType hands FillUrlValueOperations to the
// type builder, which thereby gets these callbacks. DescribeUrlMembers serves both the DescribeIO
// callback and outside callers with the layout of the record.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr Int32 EXACT = 1;

// A value is the address of a slot that holds the Url pointer, not the Url itself. The pointer may
// be null, which the counting callbacks below check.
UrlObject* Of(const void* value)
{
	return *static_cast<UrlObject* const*>(value);
}

void AddUrlReference(const DataType*, const void* value)
{
	if (UrlObject* url = Of(value))
		AddReference(url);
}

void RemoveUrlReference(const DataType*, const void* value)
{
	if (UrlObject* url = Of(value))
		ReleaseUrlRef(url);
}

String*& UrlValueToString(String*& out, const DataType*, const void* value, const FormatStatement* const*)
{
	// The old String is released only once the new one is in its place, so out does not point to a
	// released String in between.
	String* const old = out;
	out = UrlToString(Of(value), nullptr);
	if (old)
		ReleaseStringRef(old);
	return out;
}

// The mode argument is ignored, so equality here agrees with CompareUrlValues giving 0.
Bool IsUrlEqual(const DataType*, const void* a, const void* b, Int32)
{
	return CompareUrls(Of(a), Of(b), EXACT) == 0;
}

Int32 CompareUrlValues(const DataType*, const void* a, const void* b)
{
	return CompareUrls(Of(a), Of(b), EXACT);
}

// Urls that compare as equal in EXACT mode must give the same hash, or hashed lookups would miss
// them.
UInt HashUrl(const DataType*, const void* value)
{
	return UrlHashCode(Of(value));
}

ErrorMarker DescribeUrlValue(const DataType*, DataSerializer* stream)
{
	return DescribeUrlMembers(reinterpret_cast<DataSerializeObject*>(stream));
}

CreatedValue CreateUrlValue(const DataType*)
{
	UrlObject* made = AllocUrl(TARVO_SOURCE_LOCATION);
	if (!made)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY), nullptr};
	// No reference is added here; the bare pointer goes to the caller.
	return {nullptr, made};
}

void FillUrlValueOperations(DataTypeOperations& operations)
{
	operations.AddReference = &AddUrlReference;
	operations.RemoveReference = &RemoveUrlReference;
	operations.ToString = &UrlValueToString;
	operations.IsEqual = &IsUrlEqual;
	operations.Compare = &CompareUrlValues;
	operations.GetHashCode = &HashUrl;
	operations.DescribeIO = &DescribeUrlValue;
	operations.Create = &CreateUrlValue;
}

const DataType* CopyOnWriteOf(const void* interfaceType)
{
	return interfaceType ? GetCOWReferenceType(static_cast<const DataType*>(interfaceType)) : nullptr;
}

} // namespace

const DataType* UrlValueType()
{
	return CopyOnWriteOf(urlInterfaceBinding._referenceDataType);
}

void BuildUrlInterfaceType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillUrlValueOperations);
}

ErrorMarker DescribeUrlMembers(DataSerializeObject* stream)
{
	// Built on each call because the member types come from interface bindings read at that
	// moment. Names, types and offsets must follow the fields of UrlObject; _authority has the Url
	// type itself, so the description is recursive.
	const MemberDeclaration members[] = {
		{"_scheme", GetDeclaredType(idDataType), Int(offsetof(UrlObject, _scheme)), nullptr, 0},
		{"_path", CopyOnWriteOf(stringInterfaceBinding._referenceDataType), Int(offsetof(UrlObject, _path)), nullptr, 0},
		{"_authority", UrlValueType(), Int(offsetof(UrlObject, _authority)), nullptr, 0},
		{"_data", CopyOnWriteOf(dataDictionaryInterfaceBinding._referenceDataType), Int(offsetof(UrlObject, _data)), nullptr, 0},
	};
	return DescribeMembers(stream, members);
}

} // namespace tarvo
