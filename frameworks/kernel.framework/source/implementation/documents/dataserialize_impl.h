// The neutral serializer classes that every document format builds on:
// "tarvo.DataSerializeBaseClass" and, on it, the reader and writer classes.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/datatype.h"

namespace tarvo
{

struct DelegateBase;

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

extern ComponentDefinition dataSerializeBaseComponent;
extern ComponentDefinition dataSerializeReaderComponent;
extern ComponentDefinition dataSerializeWriterComponent;

} // namespace tarvo
