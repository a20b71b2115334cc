// The frame every stream conversion fills in: the abstract base class
// "tarvo.StreamConversionBaseClass" and one registration that turns a
// codec's table row and algorithm into its component, its class, its
// "tarvo.StreamConversions" entry and, for a string encoding, its entry in
// "tarvo.StringEncodings" or "tarvo.StringDecodings".
#pragma once

#include "tarvo/classdefinition.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/objectdefinition.h"
#include "tarvo/streamconversion.h"
#include "tarvo/streamconversiontest.h"

namespace tarvo
{

inline constexpr char STREAM_CONVERSION_BASE_CLASS_ID[] = "tarvo.StreamConversionBaseClass";

extern ComponentDefinition streamConversionBaseComponent;

// A data-less component's address holds its object's address.
inline void* ObjectOfComponent(void* component)
{
	return *static_cast<void**>(component);
}

// What is particular to one direction of a codec: its table row.
struct ConversionRow
{
	// Lower-case reverse-domain prefix; the component id is it, "." and the class name.
	const char* _domain;
	const char* _className;
	const char* _conversionId;
	// CLASSKIND::SINGLETON for stateless codecs, CLASSKIND::CLASS otherwise.
	Int32 _classKind;
	// "tarvo.StringEncodings", "tarvo.StringDecodings" or null.
	const char* _stringRegistry;
	// Sets "tarvo.streamconversionfactoryflags.isencoder" in the factory.
	Bool _isEncoder;
};

// Runs with the settings dictionary (null: none) on every object the factory hands out.
using ConversionInitMethod = ErrorMarker (*)(void* component, const DataDictionaryRecord* settings);

// ... and its algorithm. Null batch and block sizes keep the base class's; a
// null init succeeds at once. Codecs with state give their data's layout.
struct ConversionAlgorithm
{
	StreamConversionMethods::GetCounterpartMethod _getCounterpart;
	StreamConversionMethods::GetTypeMethod _getSourceType;
	StreamConversionMethods::GetTypeMethod _getDestinationType;
	StreamConversionMethods::ConvertImplMethod _convertImpl;
	StreamConversionMethods::GetSizeMethod _getBatchSize = nullptr;
	StreamConversionMethods::GetSizeMethod _getBlockSize = nullptr;
	ConversionInitMethod _init = nullptr;
	Int _dataSize = 0;
	Int _dataAlignment = 1;
	void (*_construct)(void* data) = nullptr;
	void (*_destruct)(void* data) = nullptr;
	// Components with data and no copy report it (ReportCopyNotImplemented).
	ErrorMarker (*_copy)(void* destination, const void* source, Int offset) = nullptr;
};

struct ConversionRegistration;

// A registry entry of a conversion: the factory, or the object itself.
struct ConversionEntry : ObjectDefinition
{
	ConversionRegistration* _registration;
	// The entry's id in its registry while registered.
	Id _entryId;
	// The entry's own reference to its value while registered.
	void* _value;
};

struct ConversionRegistration
{
	char _componentId[128];
	ConversionRow _row;
	ConversionInitMethod _init;
	ComponentDefinition _component;
	MethodSlot _methods[StreamConversionMethods::COUNT];
	ComponentMethods _blocks[1];
	const ObjectInterfaceDeclaration* _interfaces[2];
	ObjectDeclaration _baseClass;
	EntityReference _baseClassReference;
	ClassDefinition _class;
	// Resolves the class before an entry needs it.
	ObjectDeclaration _ownClass;
	ObjectDeclaration _factoryClass;
	EntityReference _factoryClassReference;
	ConversionEntry _factoryEntry;
	ConversionEntry _stringEntry;
};

// Registers the component, its class and its entries in the unit, in this order.
void DefineConversion(ConversionRegistration& registration, const ConversionRow& row, const ConversionAlgorithm& algorithm,
	TranslationUnitEntity* unit);

// A codec's published test cases, appended to the list; on an error the list
// holds no case of this call.
using ConversionTestsFunction = ErrorMarker (*)(ConversionTestList& tests);

// An entry of "tarvo.StreamConversionTests": while registered, its value is
// a "tarvo.DelegateBase" whose first payload word is the function.
struct ConversionTestEntry : ObjectDefinition
{
	ConversionTestsFunction _function;
	Id _entryId;
	const char* _name;
};

void DefineConversionTestEntry(ConversionTestEntry& entry, const char* name, ConversionTestsFunction function, TranslationUnitEntity* unit);

// The function a registry value of "tarvo.StreamConversionTests" holds, or null.
ConversionTestsFunction GetConversionTestsFunction(const Data& value);

// "tarvo.ConversionTestSet", registered with the kernel's data types.
const DataType* GetConversionTestSetType();

} // namespace tarvo
