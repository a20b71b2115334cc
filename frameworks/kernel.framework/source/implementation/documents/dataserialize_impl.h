// The neutral serializer classes that every document format builds on:
// "tarvo.DataSerializeBaseClass" and, on it, the reader and writer classes.
#pragma once

#include "implementation/documents/dataformat_utility.h"
#include "tarvo/basearray.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/datatype.h"
#include "tarvo/delegatebase.h"

namespace tarvo
{

// The method slots of "tarvo.DataSerializeInterface#1".
struct DATASERIALIZEMETHOD
{
	static constexpr Int GET_FORMAT = 0;
	static constexpr Int DESCRIBE_ELEMENT = 1;
	static constexpr Int PREPARE_HELPER_CLASS = 2;
	static constexpr Int REGISTER_OBJECT_SUBSTITUTION = 3;
	static constexpr Int REGISTER_DEFAULTS = 4;
};

using GetFormatMethod = const Id& (*)(void* self);
// An object substitution: the delegate's first payload word, called with the
// delegate and an object, gives the object to use in its place (kept alive
// by the substitution) or an error.
using ObjectSubstitutionCall = Result<void*> (*)(const DelegateBase* substitution, void* object);
using RegisterObjectSubstitutionMethod = ErrorMarker (*)(void* self, const DelegateBase& substitution);
// "tarvo.DataSerializeWriterInterface#1" and "tarvo.DataSerializeReaderInterface#1", slot 0.
using WriteDocumentMethod = ErrorMarker (*)(void* self, const Id& identifier, const ConstDataPtr& value);
using ReadDocumentMethod = ErrorMarker (*)(void* self, const Id& identifier, const DataPtr& value);

// The data of the reader and writer base components.
struct DataSerializeBaseData
{
	void* _self = nullptr;
	BaseArray<void*> _entries;
};

// What every format serializer shares: the description being built, the
// descriptions by type and class, and the object substitution.
class SerializerState
{
public:
	explicit SerializerState(Bool reading) : _reading(reading) {}

	// The calls of a DescribeIO, forwarded to the description being built.
	[[nodiscard]] ErrorMarker DescribeElement(const Char* name, const DataType* type, Int offset, const void* access, UInt32 flags, UInt mask,
		UInt value);
	[[nodiscard]] ErrorMarker PrepareHelperClass(HelperFactory factory, HelperDeleter deleter, HelperHook readHook, HelperHook writeHook,
		UInt32 flags);
	[[nodiscard]] ErrorMarker RegisterDefaults(HelperFactory factory, HelperDeleter deleter);
	// Keeps a copy of the callable in place of the one held before; the
	// held one itself changes nothing.
	[[nodiscard]] ErrorMarker RegisterObjectSubstitution(const DelegateBase& substitution);
	Bool HasSubstitution() const { return _substitution._payload[0] != nullptr; }
	// The object that takes the place of the given one; itself without a substitution.
	[[nodiscard]] Result<void*> Substitute(void* object) const
	{
		if (!HasSubstitution())
			return {nullptr, object};
		return reinterpret_cast<ObjectSubstitutionCall>(_substitution._payload[0])(&_substitution, object);
	}

	MemberDescription* _desc = nullptr;
	DescriptionMap _types;
	DelegateBase _substitution;

private:
	Bool _reading;
};

// The writer options, read from the serializer's dictionary object; a
// missing option or one of another type reads as its default.
inline constexpr char COMPRESSION_OPTION[] = "tarvo.dataformat.compression";
inline constexpr char NO_REFERENCES_OPTION[] = "tarvo.dataformat.no_references";
inline constexpr char SORTED_OPTION[] = "tarvo.dataformat.sorted";
// The Id option; the empty Id by default.
Id ReadIdOption(void* options, const char* key);
// The Bool option; false by default.
Bool ReadBoolOption(void* options, const char* key);

extern ComponentDefinition dataSerializeBaseComponent;
extern ComponentDefinition dataSerializeReaderComponent;
extern ComponentDefinition dataSerializeWriterComponent;

} // namespace tarvo
